// The page's API groups, one module per area of the server's API.
export { auditApi, backupApi, networkApi } from './admin';
export { authApi, mfaApi } from './auth';
export { hausbesucheApi, kalenderApi, kommunikationApi } from './care';
export { certificateApi } from './certificate';
export { ApiError, apiClient, errorText, type Conflict, type Write } from './client';
export { identityApi, relayApi, relaySettingsApi } from './organisation';
export {
  archiveApi,
  attachmentsApi,
  automationsApi,
  batchNoteApi,
  catalogApi,
  draftsApi,
  favoritesApi,
  requestsApi,
  searchApi,
  statsApi,
} from './orders';
export { annahmezeitenApi, deadlineApi, partnerList, partnersApi, requestLimitsApi, type PracticeRef } from './partners';
export {
  dataProtectionApi,
  medicationPlanApi,
  medicationsApi,
  patientDocumentsApi,
  patientHistoryApi,
  patientsApi,
  recentlyOrderedApi,
  responsibilityApi,
  wgApi,
} from './patients';
export { exportFileName, type ExportRegisterEntry, type ExportThread, type PatientExportReply } from './patientExport';
export { statusApi } from './status';
export type * from './types';
