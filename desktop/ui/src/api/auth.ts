import { clearToken } from '../lib/session';
import { apiClient, enc, list } from './client';
import type { SetupBody, User } from './types';

export type LoginReply = { token: string } | { mfa_required: true };

export const authApi = {
  setup: (body: SetupBody) => apiClient.post<{ token: string; recovery_code: string }>('/setup', body),
  login: (email: string, password: string, code?: string) =>
    apiClient.post<LoginReply>('/login', code ? { email, password, totp_code: code } : { email, password }),
  recover: (code: string) => apiClient.post<{ token: string }>('/recover', { recovery_code: code }),
  async logout(): Promise<void> {
    try {
      await apiClient.post('/logout');
    } finally {
      clearToken();
    }
  },
  addUser: (email: string, name: string, role: string, password: string) =>
    apiClient.post('/users', { email, display_name: name, role, password }),
  listUsers: () => list<User>('/users'),
  setUserActive: (email: string, active: boolean) => apiClient.put(`/users/${enc(email)}/active`, { active }),
  me: () => apiClient.get<{ email: string; role: string }>('/me'),
  myAssignments: () => list<string>('/me/assignments'),
};

export const mfaApi = {
  status: () => apiClient.get<{ enabled: boolean }>('/mfa/status'),
  setup: () => apiClient.post<{ secret_base32: string; otpauth_uri: string }>('/mfa/setup'),
  enable: (code: string) => apiClient.post('/mfa/enable', { code }),
  disable: (password: string) => apiClient.post('/mfa/disable', { password }),
};
