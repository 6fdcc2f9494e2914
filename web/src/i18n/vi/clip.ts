// Vietnamese texts of the web clip messages.
import type en from '../en/clip'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'clip.article': "Bài viết",
  'clip.selection': "Đoạn đã chọn",
  'clip.bookmark': "Chỉ liên kết",
  'clip.createIfMissing': "{name} (tạo mới nếu chưa có)",
  'clip.unfiled': "Chưa phân loại",
  'clip.saved': "Đã lưu vào Ghi chú",
  'clip.saveFailed': "Không lưu được: {error}",
  'clip.title': "Lưu trang web vào Ghi chú",
  'clip.unknownSource': "Không rõ nguồn",
  'clip.warn': "Chỉ lưu nếu chính bạn vừa bấm Web Clipper — các trang web khác cũng có thể mở hộp thoại này.",
  'clip.fieldTitle': "Tiêu đề",
  'clip.notebook': "Sổ tay",
  'clip.tags': "Thẻ (cách nhau bằng dấu phẩy)",
  'clip.tagsPh': "vd: đọc sau, nghiên cứu",
  'clip.truncated': "Trang quá dài nên nội dung đã bị cắt bớt.",
  'clip.notesOff': "Plugin Ghi chú đang tắt. Hãy bật plugin để lưu trang web.",
  'clip.save': "Lưu vào Ghi chú",
}
export default messages
