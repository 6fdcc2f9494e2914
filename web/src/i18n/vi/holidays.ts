// Vietnamese texts of the holiday messages.
import type en from '../en/holidays'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'holidays.buddhaSBirthday': "Lễ Phật đản",
  'holidays.childrenSDay': "Quốc tế Thiếu nhi",
  'holidays.christmas': "Giáng sinh",
  'holidays.christmasEve': "Đêm Giáng sinh",
  'holidays.coldFoodFestival': "Tết Hàn thực",
  'holidays.foundingOfThe': "Thành lập Đảng",
  'holidays.hungKingsCommemoration': "Giỗ Tổ Hùng Vương",
  'holidays.internationalLabourDay': "Quốc tế Lao động",
  'holidays.internationalWomenS': "Quốc tế Phụ nữ",
  'holidays.kitchenGodsDay': "Ông Công ông Táo",
  'holidays.lanternFestival': "Rằm tháng Giêng",
  'holidays.lunarNewYear': "Giao thừa",
  'holidays.midAutumnFestival': "Tết Trung thu",
  'holidays.midYearFestival': "Tết Đoan ngọ",
  'holidays.nationalDay': "Quốc khánh",
  'holidays.newYearS': "Tết Dương lịch",
  'holidays.peopleSArmy': "Quân đội Nhân dân",
  'holidays.reunificationDay': "Giải phóng miền Nam",
  'holidays.tetDay2': "Mùng 2 Tết",
  'holidays.tetDay3': "Mùng 3 Tết",
  'holidays.tetLunarNew': "Tết Nguyên đán",
  'holidays.valentineSDay': "Lễ Tình nhân",
  'holidays.vietnameseTeachersDay': "Nhà giáo Việt Nam",
  'holidays.vietnameseWomenS': "Phụ nữ Việt Nam",
  'holidays.vuLanUllambana': "Vu Lan",
}
export default messages
