#include "framework/engine_settings.hpp"

namespace snipdock::framework {

WebKitWebContext* new_resident_web_context(WebKitWebsiteDataManager* data_manager) {
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    // One local document from the embedded table, never navigated away from:
    // nothing to gain from caching resources or whole pages in memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void apply_resident_page_settings(WebKitSettings* settings) {
    // The page plays no media, draws only on 2D canvases and never navigates.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    // The hardware-acceleration policy stays the default: without composited
    // layers the transparent window keeps ghosts of text that changed.
}

}  // namespace snipdock::framework
