// Vietnamese texts of the plugin loading messages.
import type en from '../en/pluginLoading'
import type { Messages } from '../keys'
const messages: Messages<typeof en> = {
  'pluginLoading.adultTitle': "Nội dung dành cho người lớn (18+)",
  'pluginLoading.adultMsg': "Plugin \"{id}\" có nội dung chỉ dành cho người lớn. Hãy xác nhận bạn đủ 18 tuổi trở lên để mở.",
  'pluginLoading.adultOk': "Tôi đủ 18 tuổi trở lên",
  'pluginLoading.dontOpen': "Không mở",
  'pluginLoading.tpTitle': "Nội dung bên thứ ba",
  'pluginLoading.tpMsg': "Plugin \"{id}\" hiển thị nội dung từ nguồn bên thứ ba mà Zelk không kiểm duyệt. Vẫn mở?",
  'pluginLoading.understood': "Tôi đã hiểu",
  'pluginLoading.blockedUnsigned': "Plugin \"{id}\" bị chặn: plugin chưa được ký và tuỳ chọn \"chỉ cho phép plugin có chữ ký\" đang bật",
  'pluginLoading.gateDeclined': "Plugin \"{id}\" chưa được mở: chưa xác nhận điều kiện nội dung",
  'pluginLoading.invalidSignature': "Plugin \"{id}\" bị từ chối: chữ ký không hợp lệ",
  'pluginLoading.noDefinition': "Plugin \"{id}\" không xuất PluginDefinition hợp lệ",
  'pluginLoading.depTooOld': "Plugin \"{id}\" cần \"{dep}\" >= {minVersion}, nhưng phiên bản đang chạy là {version}.",
  'pluginLoading.depMissing': "Plugin \"{id}\" cần \"{dep}\" (phiên bản tối thiểu: {minVersion}) nhưng plugin đó chưa được cài hoặc chưa bật.",
  'pluginLoading.anyVersion': "bất kỳ",
  'pluginLoading.featureMigrationFailed': "Không cập nhật được dữ liệu của {feature} (bước v{version}): {error}",
  'pluginLoading.setupTimedOut': "Plugin \"{id}\": setup() quá hạn sau {ms} ms",
  'pluginLoading.blockedSandbox': "Plugin \"{id}\" bị chặn: plugin.json của nó không khai báo \"sandbox\": true, mà plugin chỉ được chạy trong sandbox (chế độ an toàn). Tác giả cần đặt \"sandbox\": true và build lại; trong lúc chờ, hãy cập nhật từ Marketplace, hoặc gỡ nếu không còn dùng.",
}
export default messages
