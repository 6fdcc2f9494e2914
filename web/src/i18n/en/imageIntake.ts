// English texts of image intake: why a picture was not taken in.
const messages = {
  'imageIntake.unnamed': "the picture",
  'imageIntake.notImage': "This file is not a picture.",
  'imageIntake.notDecodable': "“{name}” is not a picture that can be read: the file may be damaged, or only named like a picture.",
  'imageIntake.tooManyPixels': "“{name}” is too large to take in ({w} × {h} pixels; at most {mp} megapixels). Make it smaller and try again.",
  'imageIntake.tooLarge': "“{name}” is too large (at most {mb} MB).",
} satisfies Record<string, string>
export default messages
