# Read by ctest after the discovered tests (TEST_INCLUDE_FILES). The tests
# that wait longest on timers, relays and killed servers, with about their
# seconds on two cores: on a clean clone ctest has no timings of its own yet,
# and without these it would start them last, to run on alone at the end.
# Those that start and kill servers over and over, seal and send a 15 MiB
# file, upload eight 13 MiB files at once or are handed a reply of a
# gibibyte keep a core busy, and the
# slow-line test's peer must keep reading beside it: each holds one of the `cores` that scripts/test.sh hands to ctest.
set_tests_properties(
  RelayExchange.KilledWhileApplyingRecordsEveryMessageOnce PROPERTIES COST 118 RESOURCE_GROUPS cores:1)
set_tests_properties(
  RelayExchange.OutageUnderMovedClocksBacksOffThenDeliversTheLastValue PROPERTIES COST 64)
set_tests_properties(
  MemoryShares.ASlowButSteadyBodyOverHttp11IsAnswered PROPERTIES COST 42)
set_tests_properties(
  BackupKill.KillsDuringBackupsAndRestoresNeverBreakOrLoseData PROPERTIES COST 36 RESOURCE_GROUPS cores:1)
set_tests_properties(
  MemoryShares.EightPeopleUploadingALargeFileAtOnceAreAllStored PROPERTIES COST 30 RESOURCE_GROUPS cores:1)
set_tests_properties(
  PatientsExchange.RegisterMirrorsAtThePracticeAndDecisionsComeBack PROPERTIES COST 27)
set_tests_properties(
  InsuranceReset.ProofsFromBeforeTheLocalQuarterAreResetOnceAndArrive PROPERTIES COST 25)
set_tests_properties(
  OrdersExchange.ACollectiveOrderTravelsToThePracticeAndItsAnswersBack PROPERTIES COST 22 RESOURCE_GROUPS cores:1)
set_tests_properties(
  RelayClientSlowLine.ABodyThatKeepsMovingOutlastsTheTimeOutAHangingRelayDoesNot PROPERTIES COST 17 RESOURCE_GROUPS cores:1)
set_tests_properties(
  RelayExchange.ASlowRelayHoldsUpNoOtherRequest PROPERTIES COST 17)
set_tests_properties(
  RelayExchange.MailboxEntriesThatCannotBeUsedOrMustWait PROPERTIES COST 16 RESOURCE_GROUPS cores:1)
