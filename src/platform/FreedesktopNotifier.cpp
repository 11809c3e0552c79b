#include "platform/Notifier.h"

namespace mirel {

namespace {

// FIXME: replaced by the org.freedesktop.Notifications client.
class NullNotifier final : public Notifier {
public:
    void show(const std::string&, const std::string&) override { }
};

} // namespace

std::unique_ptr<Notifier> Notifier::create() { return std::make_unique<NullNotifier>(); }

} // namespace mirel
