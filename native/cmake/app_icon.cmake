# The program's icon, drawn as SVG in web/public/zelk.svg (the page's own
# icon too), built into the program as text: the desktop start writes it out
# for the window and the tray. Writes ${ZELK_GENERATED_DIR}/app_icon_svg.h.
set(ZELK_APP_ICON_FILE ${PROJECT_SOURCE_DIR}/web/public/zelk.svg)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZELK_APP_ICON_FILE})
file(READ ${ZELK_APP_ICON_FILE} zelk_app_icon)
string(FIND "${zelk_app_icon}" ")zelk_icon\"" zelk_icon_delimiter)
if(NOT zelk_icon_delimiter EQUAL -1)
  message(FATAL_ERROR "zelk.svg holds the raw-string delimiter )zelk_icon\"")
endif()
file(CONFIGURE OUTPUT ${ZELK_GENERATED_DIR}/app_icon_svg.h CONTENT
"// Made by the build from web/public/zelk.svg. Do not edit.
#pragma once
#include <string_view>

namespace zelk::config {
inline constexpr std::string_view kAppIconSvg = R\"zelk_icon(@zelk_app_icon@)zelk_icon\";
}  // namespace zelk::config
" @ONLY)
