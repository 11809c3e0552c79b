#pragma once

#include <optional>
#include <string_view>

namespace mirel {

// The label of the main window, which the page bridge reports for calls from its views.
inline constexpr std::string_view kMainWindowLabel = "main";

// The child views of the main window: the splash page, the sign-in page (login, registration,
// unlock) and the service's mail application. The labels are what the page bridge reports, so
// the access rules and the views name them from this one list.
enum class ViewLabel { Splash, Auth, Mail };

inline constexpr ViewLabel kViewLabels[] = { ViewLabel::Splash, ViewLabel::Auth, ViewLabel::Mail };

constexpr std::string_view label_text(ViewLabel label)
{
    switch (label) {
    case ViewLabel::Splash:
        return "splash";
    case ViewLabel::Auth:
        return "auth";
    case ViewLabel::Mail:
        return "mail";
    }
    return {};
}

// Exact, case-sensitive.
constexpr std::optional<ViewLabel> view_label_from(std::string_view text)
{
    for (ViewLabel label : kViewLabels) {
        if (label_text(label) == text)
            return label;
    }
    return std::nullopt;
}

} // namespace mirel
