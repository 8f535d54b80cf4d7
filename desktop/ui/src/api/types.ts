// The shapes of server replies that the page reads. Fields the page does not
// read are left out; replies are read by key.

export type Json = unknown;

export interface ServerStatus {
  setup_required: boolean;
  unlocked: boolean;
  org_name: string | null;
}

export interface SetupBody {
  org_name: string;
  org_type: string;
  admin_email: string;
  admin_name: string;
  admin_password: string;
}

export interface User {
  email: string;
  display_name: string;
  role: string;
  is_active: boolean;
  totp_enabled: boolean;
  created_at: string;
}

export interface RequestRow {
  id: string;
  partner_id: string;
  request_type: string;
  status: string;
  urgency?: string | null;
  patient_first_name: string;
  patient_last_name: string;
  patient_dob?: string;
  created_at?: string;
  updated_at: string;
  [key: string]: unknown;
}

export interface Partner {
  id: string;
  name: string;
  [key: string]: unknown;
}

export interface Patient {
  id: string;
  versicherung_status?: string | null;
  versicherung_override_grund?: string | null;
  [key: string]: unknown;
}

export interface Thread {
  id: string;
  ungelesen_anzahl?: number;
  [key: string]: unknown;
}

export interface KalenderTermin {
  id: string;
  status: string;
  vorgeschlagen_von?: string | null;
  [key: string]: unknown;
}

export interface AuditEntry {
  at: string;
  actor: string;
  action: string;
  target_type?: string;
  target_id?: string;
  detail: string;
}

export interface SearchPatient {
  first_name: string;
  last_name: string;
  dob: string;
}

export interface SearchResult {
  partners: Partner[];
  patients: SearchPatient[];
  requests: RequestRow[];
}

export interface UploadFile {
  name: string;
  bytes: Uint8Array;
}
