// Vietnamese texts of image intake: why a picture was not taken in.
import type en from '../en/imageIntake'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'imageIntake.unnamed': "ảnh",
  'imageIntake.notImage': "Tệp này không phải là ảnh.",
  'imageIntake.notDecodable': "Không đọc được ảnh “{name}”: tệp có thể bị hỏng, hoặc chỉ mang tên giống ảnh.",
  'imageIntake.tooManyPixels': "Ảnh “{name}” quá lớn để thêm vào ({w} × {h} điểm ảnh; tối đa {mp} megapixel). Hãy thu nhỏ ảnh rồi thử lại.",
  'imageIntake.tooLarge': "Ảnh “{name}” quá lớn (tối đa {mb} MB).",
}
export default messages
