/*
 * Implements the stored call settings as static getter and setter pairs. Three pairs forward to
 * QorDefaults, and the rest are generated by a macro that gives each setting its own key and
 * default value.
 */
#include "quorvane/call_utils.h"

#include "quorvane/qor_defaults.h"

namespace quorvane {

// Made on first use, so that no other static's start-up depends on their order.
#define QOR_CALL_SETTING(T, Param, name, Name, key, defaultValue)               \
  namespace {                                                                   \
  const SDKDefaults<T>& name##Setting() {                                       \
    static const auto* setting = new SDKDefaults<T>{key, defaultValue};         \
    return *setting;                                                            \
  }                                                                             \
  }                                                                             \
  T CallDefaults::name() { return name##Setting().value(); }                    \
  void CallDefaults::set##Name(Param value) { name##Setting().setValue(value); }

// The three values QorDefaults also names: one stored value per key.
std::string CallDefaults::pingTime() { return QorDefaults::pingTime(); }
// Getter and setter must forward together; if one side used a separate setting, a written value
// would not be read back.
void CallDefaults::setPingTime(const std::string& value) { QorDefaults::setPingTime(value); }
std::string CallDefaults::timeDifference() { return QorDefaults::timeDifference(); }
void CallDefaults::setTimeDifference(const std::string& value) { QorDefaults::setTimeDifference(value); }
std::string CallDefaults::roomId() { return QorDefaults::roomId(); }
void CallDefaults::setRoomId(const std::string& value) { QorDefaults::setRoomId(value); }

// This row yields myIdSetting(), CallDefaults::myId() and CallDefaults::setMyId(), bound to the
// key "my_id". Param is separate from T so that texts pass by const reference and the bool by
// value. The key names the stored value, so each row needs its own. The setting objects are never
// deleted, which keeps them usable during process exit.
QOR_CALL_SETTING(std::string, const std::string&, myId, MyId, "my_id", "")
QOR_CALL_SETTING(std::string, const std::string&, signalUrl, SignalUrl, "signal_url", "")
QOR_CALL_SETTING(std::string, const std::string&, vevorUrl, VevorUrl, "vevor_url", "")
QOR_CALL_SETTING(std::string, const std::string&, baseUrl, BaseUrl, "base_url", "")
QOR_CALL_SETTING(bool, bool, isDBMigrationDone, IsDBMigrationDone, "call_db_migration", false)
#undef QOR_CALL_SETTING

void CallDefaults::clearAlCallDefaults() {}

}  // namespace quorvane
