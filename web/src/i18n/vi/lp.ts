// Vietnamese texts of the link picker messages.
const messages: Record<string, string> = {
  'lp.search': "Tìm ghi chú, công việc, sự kiện, danh bạ…",
  'lp.types': "Loại mục",
  'lp.results': "Kết quả",
  'lp.noMatch': "Không tìm thấy mục nào.",
  'lp.noItems': "Chưa có gì để liên kết.",
}
export default messages
