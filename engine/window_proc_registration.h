#ifndef VELMORAN_ENGINE_WINDOW_PROC_REGISTRATION_H_
#define VELMORAN_ENGINE_WINDOW_PROC_REGISTRATION_H_

#include <memory>

#include "engine/plugin_registrar.h"

namespace velmoran {

// A window procedure delegate of the application's top-level window, registered on a
// registrar when this is made and unregistered when it goes, as HandlerRegistration does for a
// channel's handler: a plugin that keeps it as a member needs no destructor of its own to
// unregister its delegate.
//
//   window_events_(registrar, [this](HWND, UINT message, WPARAM wparam, LPARAM lparam) {
//     return Observe(message, wparam, lparam);
//   })
//
// Safe whatever the order at the end: the registrar unregisters all its delegates before it
// destroys its plugins, and a registration that goes after that (a plugin's member, say), or
// after the registrar itself, does nothing at all; it never unregisters an id twice. A
// registration refused by the registrar (see RegisterTopLevelWindowProcDelegate) holds nothing.
//
// Made, moved, removed and destroyed on the platform thread, as the registrar's delegates are
// registered and unregistered; a delegate may remove its own registration, or another, while it
// runs. Holds the registrar weakly; the delegate belongs to the registrar.
class WindowProcRegistration {
 public:
  // Registers nothing.
  WindowProcRegistration() = default;
  // Registers delegate on registrar.
  WindowProcRegistration(flutter::PluginRegistrarWindows& registrar,
                         flutter::WindowProcDelegate delegate);
  ~WindowProcRegistration() { Remove(); }
  WindowProcRegistration(WindowProcRegistration&& other) noexcept
      : registrar_(std::move(other.registrar_)), id_(other.id_) {
    other.id_ = 0;
  }
  WindowProcRegistration& operator=(WindowProcRegistration&& other) noexcept {
    if (this != &other) {
      Remove();
      registrar_ = std::move(other.registrar_);
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  WindowProcRegistration(const WindowProcRegistration&) = delete;
  WindowProcRegistration& operator=(const WindowProcRegistration&) = delete;

  // Unregisters the delegate now, if its registrar still has it: it sees no message after this.
  // Later calls and the destructor do nothing.
  void Remove();

 private:
  // The registrar while its delegates may still be unregistered.
  std::weak_ptr<flutter::PluginRegistrarWindows*> registrar_;
  int id_ = 0;  // 0: nothing to unregister
};

}  // namespace velmoran

#endif  // VELMORAN_ENGINE_WINDOW_PROC_REGISTRATION_H_
