// The accounts group's calls: setting the organisation up, logging in (with
// the two-factor code where it is asked for) and out, the recovery code, the
// team's accounts, the session's own person, and the two-factor codes.
import { clearToken } from '../lib/session';
import { apiClient, enc, list } from './client';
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
  setup: (body: SetupRequest) => apiClient.post<SetupResponse>('/setup', body),
  login: (email: string, password: string, code?: string) =>
    apiClient.post<LoginReply>(
      '/login',
      (code ? { email, password, totp_code: code } : { email, password }) satisfies LoginRequest,
    ),
  recover: (code: string) => apiClient.post<TokenResponse>('/recover', { recovery_code: code } satisfies RecoverRequest),
  async logout(): Promise<OkReply> {
    try {
      return await apiClient.post<OkReply>('/logout');
    } finally {
      clearToken();
    }
  },
  addUser: (email: string, name: string, role: string, password: string) =>
    apiClient.post<OkReply>('/users', { email, display_name: name, role, password } satisfies AddUserRequest),
  listUsers: () => list<UserEntry>('/users'),
  setUserActive: (email: string, active: boolean) =>
    apiClient.put<OkReply>(`/users/${enc(email)}/active`, { active } satisfies SetUserActiveRequest),
  // Only a session opened with the recovery code may do these two.
  setUserPassword: (email: string, password: string) =>
    apiClient.put<OkReply>(`/users/${enc(email)}/password`, { password } satisfies SetUserPasswordRequest),
  disableUserMfa: (email: string) => apiClient.post<OkReply>(`/users/${enc(email)}/mfa/disable`),
  me: () => apiClient.get<MeResponse>('/me'),
  myAssignments: () => list<string>('/me/assignments'),
};

export const mfaApi = {
  status: () => apiClient.get<MfaStatusResponse>('/mfa/status'),
  setup: () => apiClient.post<MfaSetupResponse>('/mfa/setup'),
  enable: (code: string) => apiClient.post<OkReply>('/mfa/enable', { code } satisfies MfaEnableRequest),
  disable: (password: string) => apiClient.post<OkReply>('/mfa/disable', { password } satisfies MfaDisableRequest),
};
