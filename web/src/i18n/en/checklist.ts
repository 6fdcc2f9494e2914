// English texts of the checklist of tasks and cards.
const messages = {
  'checklist.title': "Checklist",
  'checklist.progress': "{done}/{total} done",
  'checklist.progressBar': "Checklist progress",
  'checklist.list': "Checklist items",
  'checklist.add': "Add an item… (Enter)",
  'checklist.addLabel': "Add a checklist item",
  'checklist.toggle': "Mark “{text}” as done or not done",
  'checklist.itemText': "Checklist item: {text}",
  'checklist.delete': "Delete “{text}”",
  'checklist.drag': "Drag to reorder",
} satisfies Record<string, string>
export default messages
