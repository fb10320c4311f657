const LOADING_OVERLAY_ID = 'loading-overlay';

export function isLoadingOverlayVisible(): boolean {
  const overlay = document.getElementById(LOADING_OVERLAY_ID);
  return overlay !== null && !overlay.classList.contains('hidden');
}

export function hideLoadingOverlay(): void {
  document.getElementById(LOADING_OVERLAY_ID)?.classList.add('hidden');
}
