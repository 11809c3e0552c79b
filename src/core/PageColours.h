#pragma once

// The grounds of the local pages. A view paints its ground until its page paints, and the
// bundle generator fills the same values into the pages' style sheet, so the two never differ.
namespace mirel::colours {

inline constexpr char kDarkGround[] = "#050505";
inline constexpr char kLightGround[] = "#ffffff";

} // namespace mirel::colours
