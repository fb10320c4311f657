// The backend's client library as a chunk of its own, loaded by `lib/supabase`
// when sign-in first needs it.
export { createClient } from '@supabase/supabase-js';
