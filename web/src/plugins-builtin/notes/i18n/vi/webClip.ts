// Vietnamese texts of the web clip messages.
import type en from '../en/webClip'
import type { Messages } from '@/i18n/keys'
const messages: Messages<typeof en> = {
  'webClip.article': "Bài viết",
  'webClip.selection': "Đoạn đã chọn",
  'webClip.bookmark': "Chỉ liên kết",
  'webClip.createIfMissing': "{name} (tạo mới nếu chưa có)",
  'webClip.unfiled': "Chưa phân loại",
  'webClip.saved': "Đã lưu vào Ghi chú",
  'webClip.saveFailed': "Không lưu được: {error}",
  'webClip.title': "Lưu trang web vào Ghi chú",
  'webClip.unknownSource': "Không rõ nguồn",
  'webClip.warn': "Chỉ lưu nếu chính bạn vừa bấm Web Clipper — các trang web khác cũng có thể mở hộp thoại này.",
  'webClip.fieldTitle': "Tiêu đề",
  'webClip.notebook': "Sổ tay",
  'webClip.tags': "Thẻ (cách nhau bằng dấu phẩy)",
  'webClip.tagsPh': "vd: đọc sau, nghiên cứu",
  'webClip.truncated': "Trang quá dài nên nội dung đã bị cắt bớt.",
  'webClip.notesOff': "Plugin Ghi chú đang tắt. Hãy bật plugin để lưu trang web.",
  'webClip.save': "Lưu vào Ghi chú",
}
export default messages
