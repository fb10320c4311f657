// The name offered in the save dialog comes from the page: it must be a plain
// PNG file name, never a path or a name the file system treats specially.
import { hostFailure, hostSuccess, type HostResult } from '@snipdock/client-app/host';

export const UNSAFE_IMAGE_FILENAME_MESSAGE = 'Suggested image name must be a safe PNG filename.';
const MAX_FILENAME_LENGTH = 255;
// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[/\\\u0000-\u001f\u007f]/;

export function validateDesktopImageFilename(name: string): HostResult<string> {
  const unsafe =
    name.length > MAX_FILENAME_LENGTH || name === '.' || name === '..' || !name.toLowerCase().endsWith('.png') || FORBIDDEN.test(name);
  return unsafe ? hostFailure('invalid-input', UNSAFE_IMAGE_FILENAME_MESSAGE) : hostSuccess(name);
}
