#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiSettings::GetSettings(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/getsettings");
}
JobResult apiSettings::GetSetting(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "settings/getsetting"); }
JobResult apiSettings::GetSettingBinary(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/getsettingbinary");
}
JobResult apiSettings::SaveSettings(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/savesettings");
}
JobResult apiSettings::SaveSetting(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/savesetting");
}
JobResult apiSettings::SaveSettingBinary(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/savesettingbinary");
}
JobResult apiSettings::DeleteSetting(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/deletesetting");
}
JobResult apiSettings::ExternalSettingsVersionIDs(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/externalsettingsversionids");
}
JobResult apiSettings::SettingNamesByPrefix(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "settings/settingnamesbyprefix");
}

}  // namespace qelserver::events::api::internal
