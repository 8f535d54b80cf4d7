# Read by ctest after the discovered tests (TEST_INCLUDE_FILES): the window
# tests that wait longest, with about their seconds, so that a clean clone,
# where ctest has no timings of its own yet, starts them first.
set_tests_properties(
  LateAnswerWindow.RepliesHeldAcrossTheEnginesIdleDropReachThePageAndNothingEnds PROPERTIES COST 157)
set_tests_properties(
  BundleWindow.UpdateDialogOffersOnlyNewerSignedVersionsAndRestartsIntoThem PROPERTIES COST 18)
set_tests_properties(
  CertTrust.NoCertificateWithinTenSecondsEndsSilently PROPERTIES COST 10)
