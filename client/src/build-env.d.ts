/// <reference types="vite/client" />
// The settings the client build receives from the native build's settings
// (native/manifest/build-settings.cmake), exposed by Vite under their own names.
interface ImportMetaEnv {
  readonly SNIPDOCK_WEBSITE_URL?: string;
  readonly SNIPDOCK_BACKEND_URL?: string;
  readonly SNIPDOCK_BACKEND_PUBLISHABLE_KEY?: string;
  readonly SNIPDOCK_BACKEND_ANON_KEY?: string;
  readonly SNIPDOCK_CRASH_REPORT_DSN?: string;
  readonly SNIPDOCK_CRASH_REPORT_ENVIRONMENT?: string;
  readonly SNIPDOCK_CRASH_REPORT_TRACES_SAMPLE_RATE?: string;
  readonly SNIPDOCK_STARTUP_WATCHDOG_MS?: string;
  readonly SNIPDOCK_AUTOMATIC_UPDATES_ENABLED?: string;
  readonly SNIPDOCK_DEVELOPMENT_BUILD?: string;
}

declare const __APP_VERSION__: string;
