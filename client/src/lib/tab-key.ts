// GTK turns Shift+Tab into the ISO_Left_Tab keyval, which WebKitGTK cannot
// name: the key arrives as "Unidentified" and only its key code still says
// Tab. Every Tab rule asks here, so Shift+Tab is not silently left out.

export const isTabKey = (event: KeyboardEvent): boolean => event.key === 'Tab' || event.keyCode === 9;
