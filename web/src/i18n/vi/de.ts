// Vietnamese texts of the import and export messages.
import type en from '../en/de'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'de.preparing': "Đang chuẩn bị…",
  'de.folderDone': "Đã xuất {n} ghi chú vào {path}",
  'de.notesHint': "Tệp Markdown (.md, .markdown) hoặc văn bản (.txt); mỗi tệp thành một ghi chú.",
  'de.unitNotes': "ghi chú",
  'de.calendarHint': "Tệp iCalendar (.ics) từ Google Calendar, Outlook hoặc ứng dụng lịch khác.",
  'de.unitEvents': "sự kiện",
  'de.contactsHint': "Tệp vCard (.vcf) từ điện thoại hoặc sổ địa chỉ khác.",
  'de.unitContacts': "liên hệ",
  'de.importFailed': "Nhập thất bại: {e}",
  'de.title': "Nhập & xuất",
  'de.desc': "Xuất dữ liệu ra định dạng mở, hoặc nhập dữ liệu từ ứng dụng khác.",
  'de.export': "Xuất",
  'de.saved': "Đã lưu",
  'de.notesFolder': "Mỗi ghi chú một tệp .md (theo sổ tay)",
  'de.import': "Nhập",
  'de.pluginOff': "Hãy bật {name} để nhập.",
  'de.importing': "Đang nhập…",
  'de.chooseFiles': "Chọn tệp…",
  'de.wholeFolder': "Cả thư mục…",
}
export default messages
