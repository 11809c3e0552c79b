#include "platform/Autostart.h"

namespace mirel {

namespace {

// FIXME: replaced by the XDG autostart entry writer.
class UnavailableAutostart final : public Autostart {
public:
    Result<void> enable() override { return Error::from("launch at login is not available"); }
    Result<void> disable() override { return Error::from("launch at login is not available"); }
};

} // namespace

std::unique_ptr<Autostart> Autostart::create(std::string) { return std::make_unique<UnavailableAutostart>(); }

} // namespace mirel
