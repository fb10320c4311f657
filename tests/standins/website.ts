// The product website's API as the desktop client calls it: the completion
// service and the two session routes. Bearer tokens are the backend's access
// tokens, checked with the same secret, so a token the backend stand-in
// issued works here unchanged. A run's answers are deterministic (built from
// the prompt and the payload), and a test can ask for every other answer the
// client must handle.

import type { IncomingMessage, ServerResponse } from 'node:http';
import { verifyJwt, type Claims } from './jwt.js';
import { sendJson, startHttpsService, type FaultControl, type LoggedRequest } from './https-service.js';
import type { TestCa } from './tls.js';

/** The origin the web client's page has inside the webview. */
export const APP_ORIGIN = 'app://localhost';

export const MISSING_PAYLOAD = 'Missing clipboard payload';
export const INSUFFICIENT_PAYLOAD = 'The clipboard payload is insufficient to generate a response.';
export const SESSION_REVOKED = 'SESSION_REVOKED';
export const RATE_LIMIT_TEXT = 'You have used all of your Smart Paste runs for today.';

/** An answer a test asks the completion route to give instead of the normal one. */
export type CompletionAnswer =
  | { kind: 'missing-payload' }
  | { kind: 'insufficient-payload' }
  | { kind: 'revoked' }
  | { kind: 'rate-limited'; resetsAt?: string }
  | { kind: 'gateway-timeout' }
  | { kind: 'slow'; ms: number }
  /** Answered normally once `until` settles: a run kept under way for as long as a test needs it. */
  | { kind: 'held'; until: Promise<unknown> }
  | { kind: 'error-in-body'; error: string }
  | { kind: 'empty-data' };

export interface RegisteredSession {
  sessionId: string;
  userId: string;
  client_type: string;
  os: string | null;
  browser: string | null;
  device_name: string | null;
}

export interface WebsiteControl extends FaultControl {
  /** The next `count` completion requests that pass the bearer check get `answer`. */
  answerNext(answer: CompletionAnswer, count?: number): void;
  /** Every later request carrying a token of this session is refused as revoked. */
  revokeSession(sessionId: string): void;
  /** Registrations so far, oldest first. */
  sessions(): RegisteredSession[];
}

export interface Website {
  url: string;
  port: number;
  control: WebsiteControl;
  stop(): Promise<void>;
}

export interface WebsiteOptions {
  ca: TestCa;
  jwtSecret: string;
  /** 0 picks a free port. */
  port?: number;
}

const SESSION_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const CLIENT_TYPES = new Set(['desktop', 'extension', 'web']);

/** The answer text of a normal completion: names the prompt and the payload, so runs tell their answers apart. */
export function completionText(prompt: string, payload: { clipboardText?: string; imageData?: { base64: string; mimeType: string } }): string {
  const of = payload.clipboardText !== undefined
    ? `text "${payload.clipboardText}"`
    : `image ${payload.imageData!.mimeType} of ${Buffer.from(payload.imageData!.base64, 'base64').length} bytes`;
  return `Completion of "${prompt}" for ${of}`;
}

const corsHeaders = (req: IncomingMessage): Record<string, string> =>
  req.headers.origin === APP_ORIGIN ? { 'access-control-allow-origin': APP_ORIGIN, vary: 'Origin' } : { vary: 'Origin' };

const ROUTES: Record<string, string> = {
  '/api/completion/': 'POST',
  '/api/auth/sessions/register/': 'POST',
  '/api/auth/session/': 'GET',
};

export async function startWebsite({ ca, jwtSecret, port = 0 }: WebsiteOptions): Promise<Website> {
  const answers: Array<CompletionAnswer> = [];
  const revoked = new Set<string>();
  const registered: RegisteredSession[] = [];

  type Bearer = { ok: true; claims: Claims & { session_id: string } } | { ok: false; status: number };
  const checkBearer = (req: IncomingMessage, res: ServerResponse): Bearer => {
    const cors = corsHeaders(req);
    const header = req.headers.authorization ?? '';
    const token = /^Bearer (\S+)$/.exec(header)?.[1];
    if (!token) return { ok: false, status: sendJson(res, 401, { error: 'Authentication credentials were not provided.' }, cors) };
    const verified = verifyJwt(token, jwtSecret);
    if (!verified.ok) return { ok: false, status: sendJson(res, 401, { error: `Invalid token: ${verified.reason}` }, cors) };
    const sessionId = verified.claims.session_id;
    if (typeof sessionId !== 'string' || !SESSION_ID.test(sessionId) || typeof verified.claims.sub !== 'string') {
      return { ok: false, status: sendJson(res, 401, { error: 'Invalid token: no session' }, cors) };
    }
    if (revoked.has(sessionId.toLowerCase())) {
      return { ok: false, status: sendJson(res, 401, { error: 'This session has been revoked.', code: SESSION_REVOKED }, cors) };
    }
    return { ok: true, claims: verified.claims as Claims & { session_id: string } };
  };

  const parseObject = (body: Buffer): Record<string, unknown> | undefined => {
    try {
      const value: unknown = JSON.parse(body.toString('utf8'));
      return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
    } catch {
      return undefined;
    }
  };

  const completion = async (req: IncomingMessage, body: Buffer, res: ServerResponse): Promise<number> => {
    const cors = corsHeaders(req);
    const bearer = checkBearer(req, res);
    if (!bearer.ok) return bearer.status;
    let answer = answers.shift();
    if (answer?.kind === 'slow') {
      await new Promise((resolve) => setTimeout(resolve, (answer as { ms: number }).ms));
      answer = undefined;
    } else if (answer?.kind === 'held') {
      await answer.until.catch(() => undefined);
      answer = undefined;
    }
    switch (answer?.kind) {
      case 'missing-payload':
        return sendJson(res, 400, { error: MISSING_PAYLOAD }, cors);
      case 'insufficient-payload':
        return sendJson(res, 400, { error: INSUFFICIENT_PAYLOAD }, cors);
      case 'revoked':
        return sendJson(res, 401, { error: 'This session has been revoked.', code: SESSION_REVOKED }, cors);
      case 'rate-limited': {
        const resetsAt = answer.resetsAt ?? new Date(Date.UTC(2030, 0, 1)).toISOString();
        return sendJson(res, 429, { error: RATE_LIMIT_TEXT, usage: { used: 50, limit: 50, resetsAt } }, cors);
      }
      case 'gateway-timeout':
        res.writeHead(504, { 'content-type': 'text/html', ...cors }).end('<html><body>504 Gateway Time-out</body></html>');
        return 504;
      case 'error-in-body':
        return sendJson(res, 200, { error: answer.error }, cors);
      case 'empty-data':
        return sendJson(res, 200, { data: '  ' }, cors);
      default:
        break;
    }
    const request = parseObject(body);
    if (!request || typeof request.prompt !== 'string') return sendJson(res, 400, { error: 'Invalid request body' }, cors);
    const image = request.imageData as { base64?: unknown; mimeType?: unknown } | undefined;
    const hasImage = typeof image === 'object' && image !== null && typeof image.base64 === 'string' && image.base64 !== '' && typeof image.mimeType === 'string';
    const text = typeof request.clipboardText === 'string' ? request.clipboardText : undefined;
    if (hasImage && text !== undefined) return sendJson(res, 400, { error: 'Send either clipboardText or imageData, not both' }, cors);
    if (!hasImage) {
      if (text === undefined || text.trim() === '') return sendJson(res, 400, { error: MISSING_PAYLOAD }, cors);
      if (text.trim().length < 2) return sendJson(res, 400, { error: INSUFFICIENT_PAYLOAD }, cors);
    }
    const data = completionText(request.prompt, hasImage ? { imageData: image as { base64: string; mimeType: string } } : { clipboardText: text! });
    return sendJson(res, 200, { data }, cors);
  };

  const register = (req: IncomingMessage, body: Buffer, res: ServerResponse): number => {
    const cors = corsHeaders(req);
    const bearer = checkBearer(req, res);
    if (!bearer.ok) return bearer.status;
    const meta = parseObject(body);
    const textOrNull = (v: unknown) => v === null || typeof v === 'string';
    if (!meta || typeof meta.client_type !== 'string' || !CLIENT_TYPES.has(meta.client_type) ||
        !textOrNull(meta.os) || !textOrNull(meta.browser) || !textOrNull(meta.device_name)) {
      return sendJson(res, 400, { error: 'Invalid session metadata' }, cors);
    }
    const session: RegisteredSession = {
      sessionId: bearer.claims.session_id,
      userId: bearer.claims.sub!,
      client_type: meta.client_type,
      os: meta.os as string | null,
      browser: meta.browser as string | null,
      device_name: meta.device_name as string | null,
    };
    const known = registered.findIndex((s) => s.sessionId === session.sessionId);
    if (known === -1) registered.push(session);
    else registered[known] = session;
    return sendJson(res, known === -1 ? 201 : 200, { session_id: session.sessionId, registered: true }, cors);
  };

  const check = (req: IncomingMessage, res: ServerResponse): number => {
    const bearer = checkBearer(req, res);
    if (!bearer.ok) return bearer.status;
    return sendJson(res, 200, { valid: true, session_id: bearer.claims.session_id, user_id: bearer.claims.sub }, corsHeaders(req));
  };

  const service = await startHttpsService(ca, port, (req, body, res) => {
    const path = new URL(req.url ?? '/', 'https://website').pathname;
    const method = ROUTES[path];
    if (req.method === 'OPTIONS' && method) {
      // A preflight: admitted for the app's page only, for the route's method
      // and the headers the client sends.
      if (req.headers.origin !== APP_ORIGIN) {
        res.writeHead(403, { vary: 'Origin' }).end();
        return 403;
      }
      res.writeHead(204, {
        'access-control-allow-origin': APP_ORIGIN,
        'access-control-allow-methods': `${method}, OPTIONS`,
        'access-control-allow-headers': 'authorization, content-type',
        'access-control-max-age': '600',
        vary: 'Origin',
      }).end();
      return 204;
    }
    if (!method) return sendJson(res, 404, { error: 'Not found' }, corsHeaders(req));
    if (req.method !== method) return sendJson(res, 405, { error: `Method ${req.method} not allowed` }, corsHeaders(req));
    if (path === '/api/completion/') return completion(req, body, res);
    if (path === '/api/auth/sessions/register/') return register(req, body, res);
    return check(req, res);
  });

  const control: WebsiteControl = {
    failNext: service.failNext,
    dropNext: service.dropNext,
    delayNext: service.delayNext,
    requests: (): LoggedRequest[] => service.requests(),
    tlsFailures: service.tlsFailures,
    reset() {
      service.reset();
      answers.length = 0;
      revoked.clear();
      registered.length = 0;
    },
    answerNext(answer, count = 1) {
      for (let i = 0; i < count; i += 1) answers.push(answer);
    },
    revokeSession(sessionId) {
      revoked.add(sessionId.toLowerCase());
    },
    sessions: () => registered.map((s) => ({ ...s })),
  };
  return { url: service.url, port: service.port, control, stop: service.close };
}
