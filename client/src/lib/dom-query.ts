// Typed element lookups. Callers pass fixed ids and selectors: the selector is
// built from the arguments as they are.

export function queryById<K extends keyof HTMLElementTagNameMap>(id: string, tagName: K): HTMLElementTagNameMap[K] | null {
  const element = document.getElementById(id);
  return element !== null && element.tagName.toLowerCase() === tagName ? (element as HTMLElementTagNameMap[K]) : null;
}

export function queryChild<K extends keyof HTMLElementTagNameMap>(
  parent: ParentNode,
  selector: string,
  tagName: K,
): HTMLElementTagNameMap[K] | null {
  return parent.querySelector<HTMLElementTagNameMap[K]>(`${tagName}${selector}`);
}
