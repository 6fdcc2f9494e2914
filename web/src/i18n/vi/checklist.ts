// Vietnamese texts of the checklist of tasks and cards.
import type en from '../en/checklist'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'checklist.title': "Danh sách kiểm",
  'checklist.progress': "Xong {done}/{total}",
  'checklist.progressBar': "Tiến độ danh sách kiểm",
  'checklist.list': "Các mục trong danh sách kiểm",
  'checklist.add': "Thêm mục… (Enter)",
  'checklist.addLabel': "Thêm mục vào danh sách kiểm",
  'checklist.toggle': "Đánh dấu “{text}” là xong hoặc chưa xong",
  'checklist.itemText': "Mục trong danh sách kiểm: {text}",
  'checklist.delete': "Xoá “{text}”",
  'checklist.drag': "Kéo để sắp xếp lại",
}
export default messages
