# Unit tests that take a second or more each (sweeps over every float,
# convergence ladders): labelled slow so that `ctest -L unit` stays quick.
# Read by ctest after the discovered tests; a name not found here is an
# error, so a renamed test must be renamed here too.
set(corvane_slow_tests
  Bvh.FindsThePlainScansClosestHitAndShadowAnswers
  Denoise.NeverWorseThanThePlainFrameOnAPassLadder
  EnvironmentMap.ImportanceSampledIrradianceMatchesUniform
  EnvironmentMap.PdfIntegratesToOne
  Film.TheNoiseEstimateTracksTheTrueErrorOnAPassLadder
  FrameBytes.EqualPowfOnEveryFloatInZeroToOne
  IntegratorTargets.EveryQueryOnEveryTargetIsTheScenesOwnAnswer
  LibmPort.Atan2fMatchesAsArctangent
  LibmPort.Atan2fMatchesOnDirectionComponents
  LibmPort.Atan2fMatchesOnRandomBitPatterns
  LibmPort.TanfMatchesAcrossAllFloats
  LibmPort.TanfMatchesOnEveryHalfFieldOfView
  MeshConvergence.ALampOfTwoTrianglesIsTheLampQuad
  PbrBsdf.SamplesFollowEvalsPdfChiSquare
  PbrBsdf.WhiteFurnace
  Sincosf.LanesMatchTheCLibraryOnEverySamplerArgumentOnEverySimdTarget
  Sincosf.PortMatchesTheCLibraryOnDenseCameraAngles
)
# ctest's own time-out, not the unit guard: under the sanitizers on two
# cores a sweep can take minutes.
set_tests_properties(${corvane_slow_tests} PROPERTIES LABELS slow TIMEOUT 1500)
