# The tests that take longest, each with about the seconds it takes in the asan lane (the
# longest lane): read by ctest, not by cmake (see CMakeLists.txt here). A test that comes to
# take longer than these joins the list. fuzz_sets sets its own cost.
set_tests_properties(UIProgram PROPERTIES COST 280)
set_tests_properties(UIMoreX PROPERTIES COST 230)
set_tests_properties(WindowChromeX PROPERTIES COST 160)
set_tests_properties(WindowX PROPERTIES COST 140)
set_tests_properties(RemoveAllNoFollowTest.FoldersSwappedForLinksMidwayLeadNowhere PROPERTIES COST 130)
set_tests_properties(UIPageWiring PROPERTIES COST 110)
set_tests_properties(WindowA11y PROPERTIES COST 100)
set_tests_properties(FolderViewX PROPERTIES COST 85)
set_tests_properties(BuildKillTest.TenPartSetKilledAtEveryRenameIsSettledForTheRetry PROPERTIES COST 75)
set_tests_properties(BuildTest.SeventyThousandEntriesUseZip64EndRecords PROPERTIES COST 65)
set_tests_properties(WindowViewsX PROPERTIES COST 60)
set_tests_properties(PageTest.Frontend PROPERTIES COST 50)
set_tests_properties(ProjectWindowsX PROPERTIES COST 50)
set_tests_properties(JsonTest.EveryCommandPrintsOneDocument PROPERTIES COST 35)
set_tests_properties(WindowMoreX PROPERTIES COST 25)
set_tests_properties(UIBuild.IconsConfigure PROPERTIES COST 15)
