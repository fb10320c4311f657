// A small W3C WebDriver client over fetch: the commands the suites use, with
// the protocol's errors surfaced as WebDriverError (its `error` code and message).

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(
    readonly httpStatus: number,
    /** The W3C error code, e.g. "javascript error", "no such element", "script timeout". */
    readonly error: string,
    message: string,
    readonly command: string,
  ) {
    super(`${command}: ${error}: ${message}`);
    this.name = 'WebDriverError';
  }
}

export interface RequestOptions {
  timeoutMs?: number;
  /** Abandons the request early; the rejection then carries the signal's reason. */
  signal?: AbortSignal;
}

export class WebDriverClient {
  constructor(readonly baseUrl: string) {}

  async request<T = unknown>(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown, { timeoutMs = 60_000, signal }: RequestOptions = {}): Promise<T> {
    const command = `${method} ${path}`;
    let response: Response;
    try {
      response = await fetch(`${this.baseUrl}${path}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: signal ? AbortSignal.any([signal, AbortSignal.timeout(timeoutMs)]) : AbortSignal.timeout(timeoutMs),
      });
    } catch (error) {
      if (signal?.aborted) throw signal.reason;
      const cause = (error as Error).name === 'TimeoutError' ? `no answer within ${timeoutMs} ms` : String((error as Error).cause ?? error);
      throw new WebDriverError(0, 'transport', cause, command);
    }
    const text = await response.text();
    let parsed: { value?: unknown } | undefined;
    try {
      parsed = text ? (JSON.parse(text) as { value?: unknown }) : {};
    } catch {
      throw new WebDriverError(response.status, 'unknown error', `answer is not JSON: ${text.slice(0, 200)}`, command);
    }
    const value = parsed?.value;
    if (!response.ok) {
      const failure = (value ?? {}) as { error?: string; message?: string };
      throw new WebDriverError(response.status, failure.error ?? 'unknown error', failure.message ?? text.slice(0, 200), command);
    }
    return value as T;
  }

  /** True once the driver accepts a new session. */
  async ready(): Promise<boolean> {
    const status = await this.request<{ ready?: boolean }>('GET', '/status', undefined, { timeoutMs: 2_000 });
    return status?.ready === true;
  }

  async newSession(capabilities: Record<string, unknown>, { timeoutMs = 90_000, signal }: RequestOptions = {}): Promise<WebDriverSession> {
    const value = await this.request<{ sessionId: string; capabilities: Record<string, unknown> }>(
      'POST',
      '/session',
      { capabilities: { alwaysMatch: capabilities } },
      { timeoutMs, ...(signal ? { signal } : {}) },
    );
    return new WebDriverSession(this, value.sessionId, value.capabilities);
  }
}

export interface ElementRef {
  [ELEMENT_KEY]: string;
}

export class WebDriverSession {
  private deleted = false;

  constructor(
    readonly client: WebDriverClient,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  private cmd<T>(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.client.request<T>(method, `/session/${this.id}${path}`, body, options);
  }

  /** Runs `script` as a function body (W3C Execute Script); `arguments` holds `args`. */
  executeScript<T = unknown>(script: string, args: unknown[] = [], options?: RequestOptions): Promise<T> {
    return this.cmd<T>('POST', '/execute/sync', { script, args }, options);
  }

  /**
   * W3C Execute Async Script: the last entry of `arguments` is the callback
   * that ends the call with its argument. Bounded by the session's script timeout.
   */
  executeAsyncScript<T = unknown>(script: string, args: unknown[] = [], options?: RequestOptions): Promise<T> {
    return this.cmd<T>('POST', '/execute/async', { script, args }, options);
  }

  setTimeouts(timeouts: { script?: number; pageLoad?: number; implicit?: number }): Promise<void> {
    return this.cmd('POST', '/timeouts', timeouts);
  }

  navigateTo(url: string): Promise<void> {
    return this.cmd('POST', '/url', { url });
  }

  currentUrl(): Promise<string> {
    return this.cmd('GET', '/url');
  }

  title(): Promise<string> {
    return this.cmd('GET', '/title');
  }

  windowHandles(): Promise<string[]> {
    return this.cmd('GET', '/window/handles');
  }

  async findElement(css: string): Promise<WebElement> {
    const ref = await this.cmd<ElementRef>('POST', '/element', { using: 'css selector', value: css });
    return new WebElement(this, ref[ELEMENT_KEY]);
  }

  async findElements(css: string): Promise<WebElement[]> {
    const refs = await this.cmd<ElementRef[]>('POST', '/elements', { using: 'css selector', value: css });
    return refs.map((ref) => new WebElement(this, ref[ELEMENT_KEY]));
  }

  /** PNG bytes of the current viewport. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.cmd<string>('GET', '/screenshot'), 'base64');
  }

  elementCommand<T>(method: 'GET' | 'POST', elementId: string, path: string, body?: unknown): Promise<T> {
    return this.cmd<T>(method, `/element/${elementId}${path}`, body);
  }

  get isDeleted(): boolean {
    return this.deleted;
  }

  async delete(): Promise<void> {
    if (this.deleted) return;
    this.deleted = true;
    await this.client.request('DELETE', `/session/${this.id}`, undefined, { timeoutMs: 20_000 });
  }
}

export class WebElement {
  constructor(
    readonly session: WebDriverSession,
    readonly id: string,
  ) {}

  /** The reference form to pass an element as a script argument. */
  get ref(): ElementRef {
    return { [ELEMENT_KEY]: this.id };
  }

  text(): Promise<string> {
    return this.session.elementCommand('GET', this.id, '/text');
  }

  attribute(name: string): Promise<string | null> {
    return this.session.elementCommand('GET', this.id, `/attribute/${encodeURIComponent(name)}`);
  }

  property<T = unknown>(name: string): Promise<T> {
    return this.session.elementCommand('GET', this.id, `/property/${encodeURIComponent(name)}`);
  }

  displayed(): Promise<boolean> {
    return this.session.elementCommand('GET', this.id, '/displayed');
  }

  click(): Promise<void> {
    return this.session.elementCommand('POST', this.id, '/click', {});
  }

  clear(): Promise<void> {
    return this.session.elementCommand('POST', this.id, '/clear', {});
  }

  sendKeys(text: string): Promise<void> {
    return this.session.elementCommand('POST', this.id, '/value', { text });
  }
}
