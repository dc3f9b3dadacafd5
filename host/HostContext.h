// The host's procedures are plain functions without a context argument, as plug-ins call them.
// While a selector call is under way the host publishes its options here for them.
#pragma once

#include <string>
#include <vector>

namespace host {

struct HostOptions;

const HostOptions* CurrentHostOptions();
// Where the alerts a plug-in hands to the host go during this call; null outside a call.
std::vector<std::string>* CurrentAlerts();

// Sets the current options (and the alerts' place) for the lifetime of the scope.
class CHostContextScope {
public:
    explicit CHostContextScope(const HostOptions* options, std::vector<std::string>* alerts = nullptr);
    ~CHostContextScope();
    CHostContextScope(const CHostContextScope&) = delete;
    CHostContextScope& operator=(const CHostContextScope&) = delete;

private:
    const HostOptions* mPrevious;
    std::vector<std::string>* mPreviousAlerts;
};

}  // namespace host
