// Vietnamese texts of the import and export messages.
import type en from '../en/importExport'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'importExport.preparing': "Đang chuẩn bị…",
  'importExport.folderDone': "Đã xuất {n} ghi chú vào {path}",
  'importExport.notesHint': "Tệp Markdown (.md, .markdown) hoặc văn bản (.txt); mỗi tệp thành một ghi chú.",
  'importExport.unitNotes': "ghi chú",
  'importExport.calendarHint': "Tệp iCalendar (.ics) từ Google Calendar, Outlook hoặc ứng dụng lịch khác.",
  'importExport.unitEvents': "sự kiện",
  'importExport.contactsHint': "Tệp vCard (.vcf) từ điện thoại hoặc sổ địa chỉ khác, hoặc tệp CSV do ứng dụng này xuất.",
  'importExport.unitContacts': "liên hệ",
  'importExport.importFailed': "Nhập thất bại: {e}",
  'importExport.title': "Nhập & xuất",
  'importExport.desc': "Xuất dữ liệu ra định dạng mở, hoặc nhập dữ liệu từ ứng dụng khác.",
  'importExport.export': "Xuất",
  'importExport.saved': "Đã lưu",
  'importExport.notesFolder': "Mỗi ghi chú một tệp .md (theo sổ tay)",
  'importExport.import': "Nhập",
  'importExport.pluginOff': "Hãy bật {name} để nhập.",
  'importExport.pluginOffExport': "Hãy bật {name} để xuất.",
  'importExport.importing': "Đang nhập…",
  'importExport.importingShare': "Đang nhập… {n}%",
  'importExport.importingCount': "Đang nhập… {done}/{total}",
  'importExport.doneTitle': "Đã nhập xong: {name}",
  'importExport.failedTitle': "Nhập không thành công: {name}",
  'importExport.chooseFiles': "Chọn tệp…",
  'importExport.wholeFolder': "Cả thư mục…",
}
export default messages
