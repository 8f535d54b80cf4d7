// The organisation's accounts, for naming colleagues (lib/people.ts
// `displayNameOf`): loaded once when the screen opens; while they are not
// there, or cannot be read, a colleague is named by the e-mail's first part.
import { authApi } from '../api';
import type { UserEntry } from '../api/types';
import { useResource } from './useResource';

const NONE: readonly UserEntry[] = [];

export function useColleagues(): readonly UserEntry[] {
  return useResource(() => authApi.listUsers(), []).data ?? NONE;
}
