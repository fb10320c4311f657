// The clipboard image worker: a module of the page's own origin, which the
// policy's `default-src 'self'` admits.
import type { ImageWorkAnswer, ImageWorkRequest } from './clipboard-image-work';
import { handleImageWork } from './clipboard-image-jobs';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ImageWorkRequest>) => void) | null;
  postMessage(message: ImageWorkAnswer, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => handleImageWork(event.data, (message, transfer) => scope.postMessage(message, transfer));
