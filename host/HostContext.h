// The host's procedures are plain functions without a context argument, as plug-ins call them.
// While a selector call is under way the host publishes its options here for them.
#pragma once

namespace host {

struct HostOptions;

const HostOptions* CurrentHostOptions();

// Sets the current options for the lifetime of the scope.
class CHostContextScope {
public:
    explicit CHostContextScope(const HostOptions* options);
    ~CHostContextScope();
    CHostContextScope(const CHostContextScope&) = delete;
    CHostContextScope& operator=(const CHostContextScope&) = delete;

private:
    const HostOptions* mPrevious;
};

}  // namespace host
