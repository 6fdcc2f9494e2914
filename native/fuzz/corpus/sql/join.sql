SELECT * FROM items i JOIN b ON i.x = b.y WHERE a = 'x''y' -- c
