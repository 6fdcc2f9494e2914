// Vietnamese texts of the sync conflict messages.
import type en from '../en/scc'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'scc.notebooks': "Sổ tay",
  'scc.projects': "Dự án",
  'scc.contact': "Liên hệ",
  'scc.contactGroups': "Nhóm liên hệ",
  'scc.kanbanBoards': "Bảng Kanban",
  'scc.kanbanColumns': "Cột Kanban",
  'scc.kanbanCards': "Thẻ Kanban",
  'scc.events': "Sự kiện",
  'scc.untitled': "Không có tiêu đề",
  'scc.restoreTitle': "Khôi phục phiên bản của bạn?",
  'scc.restoreMsg': "Phiên bản của bạn cho “{title}” sẽ thay cho bản hiện tại và được đồng bộ sang các thiết bị khác.",
  'scc.restore': "Khôi phục",
  'scc.title': "Xung đột đồng bộ",
  'scc.hint': "Các mục này đã được sửa cùng lúc trên thiết bị khác. Thay đổi mới hơn đã được giữ; bạn có thể khôi phục bản của mình.",
  'scc.empty': "Không có xung đột",
  'scc.waiting': "Đang chờ đồng bộ…",
  'scc.field': "Trường",
  'scc.mine': "Bản của bạn",
  'scc.current': "Bản hiện tại",
  'scc.same': "Giống nhau",
  'scc.keep': "Giữ bản hiện tại",
  'scc.restoreMine': "Khôi phục bản của tôi",
}
export default messages
