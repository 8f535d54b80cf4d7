// The accounts group's calls: setting the organisation up, logging in (with
// the two-factor code where it is asked for) and out, the recovery code, the
// team's accounts, the session's own person, and the two-factor codes.
import { clearToken } from '../lib/session';
import { apiClient, enc, list, type Write } from './client';
import type {
  AddUserRequest,
  LoginRequest,
  MeResponse,
  MfaDisableRequest,
  MfaEnableRequest,
  MfaRequiredReply,
  MfaSetupResponse,
  MfaStatusResponse,
  RecoverRequest,
  SetUserActiveRequest,
  SetUserPasswordRequest,
  SetupRequest,
  SetupResponse,
  TokenResponse,
  UserEntry,
} from './types/auth';
import type { OkReply } from './types/common';

export type LoginReply = TokenResponse | MfaRequiredReply;

export const authApi = {
  setup: (body: SetupRequest, write: Write) => apiClient.post<SetupResponse>('/setup', body, write),
  login: (email: string, password: string, code?: string) =>
    apiClient.openSession<LoginReply>(
      '/login',
      (code ? { email, password, totp_code: code } : { email, password }) satisfies LoginRequest,
    ),
  recover: (code: string) => apiClient.openSession<TokenResponse>('/recover', { recovery_code: code } satisfies RecoverRequest),
  async logout(write: Write): Promise<OkReply> {
    try {
      return await apiClient.post<OkReply>('/logout', undefined, write);
    } finally {
      clearToken();
    }
  },
  addUser: (email: string, name: string, role: string, password: string, write: Write) =>
    apiClient.post<OkReply>('/users', { email, display_name: name, role, password } satisfies AddUserRequest, write),
  listUsers: () => list<UserEntry>('/users'),
  setUserActive: (email: string, active: boolean, write: Write) =>
    apiClient.put<OkReply>(`/users/${enc(email)}/active`, { active } satisfies SetUserActiveRequest, write),
  // Only a session opened with the recovery code may do these two.
  setUserPassword: (email: string, password: string, write: Write) =>
    apiClient.put<OkReply>(`/users/${enc(email)}/password`, { password } satisfies SetUserPasswordRequest, write),
  disableUserMfa: (email: string, write: Write) => apiClient.post<OkReply>(`/users/${enc(email)}/mfa/disable`, undefined, write),
  me: () => apiClient.get<MeResponse>('/me'),
  myAssignments: () => list<string>('/me/assignments'),
};

export const mfaApi = {
  status: () => apiClient.get<MfaStatusResponse>('/mfa/status'),
  setup: (write: Write) => apiClient.post<MfaSetupResponse>('/mfa/setup', undefined, write),
  enable: (code: string, write: Write) => apiClient.post<OkReply>('/mfa/enable', { code } satisfies MfaEnableRequest, write),
  disable: (password: string, write: Write) => apiClient.post<OkReply>('/mfa/disable', { password } satisfies MfaDisableRequest, write),
};
