// One bundle for the page: the desktop host factory and the mount it is made
// for must share one copy of the factory module, whose brand is a symbol.
export { createDesktopHostFactory } from '../../../client/src/hosts/desktop-host';
export { instantiateSnipDockHost } from '../../../packages/client-app/src/factory';
