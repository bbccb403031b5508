// The engine's views. In a translation unit of their own, so that a plugin that never asks a
// view for its window imports no FlutterDesktopViewGetHWND.

#include "engine/late_engine_functions.h"
#include "engine/plugin_registrar.h"

namespace flutter {

HWND FlutterView::GetNativeWindow() const {
  return view_ == nullptr ? nullptr : FlutterDesktopViewGetHWND(view_);
}

IDXGIAdapter* FlutterView::GetGraphicsAdapter() const {
  const auto adapter = velmoran::internal::GetLateEngineFunctions().view_get_graphics_adapter;
  return view_ == nullptr || adapter == nullptr ? nullptr : adapter(view_);
}

FlutterView* PluginRegistrarWindows::GetViewById(FlutterViewId view_id) const {
  const auto get_view_by_id = velmoran::internal::GetLateEngineFunctions().registrar_get_view_by_id;
  FlutterDesktopViewRef view =
      get_view_by_id == nullptr ? nullptr : get_view_by_id(engine_registrar(), view_id);
  auto known = views_.find(view_id);
  if (view == nullptr) {
    // A view object given out before holds null from now on, not a handle the engine dropped.
    if (known != views_.end()) known->second->view_ = nullptr;
    return nullptr;
  }
  if (view == view_->engine_view()) return view_.get();
  if (known == views_.end()) {
    known = views_.emplace(view_id, std::make_unique<FlutterView>(view)).first;
  }
  known->second->view_ = view;
  return known->second.get();
}

}  // namespace flutter
