// Reading a stored JSON text. The webview's own parse errors quote the text
// near the fault, and a stored value is the user's notes or prompts: a load
// failure says which value is broken, never what it holds, since its message
// reaches the log, the start-up alert and crash reports.

export function parseStoredJson(text: string, key: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(`The stored value of ${key} is not valid JSON`);
  }
}
