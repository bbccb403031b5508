#include "engine/window_proc_registration.h"

#include <utility>

namespace velmoran {

WindowProcRegistration::WindowProcRegistration(flutter::PluginRegistrarWindows& registrar,
                                               flutter::WindowProcDelegate delegate)
    : id_(registrar.RegisterTopLevelWindowProcDelegate(std::move(delegate))) {
  if (id_ != 0) registrar_ = registrar.WindowProcHandle();
}

void WindowProcRegistration::Remove() {
  const int id = id_;
  id_ = 0;
  if (id == 0) return;
  // Expired once the registrar's delegates have left: nothing of it is used then.
  if (std::shared_ptr<flutter::PluginRegistrarWindows*> registrar = registrar_.lock()) {
    (*registrar)->UnregisterTopLevelWindowProcDelegate(id);
  }
  registrar_.reset();
}

}  // namespace velmoran
