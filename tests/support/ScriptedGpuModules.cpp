// Kernel modules for the scripted GPU back end.
#include "tests/support/ScriptedGpuModules.h"

#include "engine/filter/GPUFilterFrontEnd.h"
#include "engine/filter/GPUMathFrontEnd.h"
#include "engine/filter/GPUSADFilterFrontEnd.h"

#include <cstring>

namespace {

// Replaces three families of GPU kernels with methods that only report to a ScriptedGpuApi, so
// that code using the module tables can run without a device. Each kernel method passes its own
// name to launchKernel, which runs the fault check and then adds one to the launch count. Buffers
// stay as they were except in the four float-to-integer conversions, which fill their raw output
// with a fixed mark. ScriptedGpuModules builds the three modules, puts them in the global tables
// for its lifetime and restores the earlier entries when destroyed. The modules refer to the api,
// which must therefore outlive them.
class ScriptedMathModule final : public GPUMathModule {
public:
  explicit ScriptedMathModule(ScriptedGpuApi &api) : m_api(api) {}
  // The buffer is not zeroed: it keeps its old bytes, so a test must not count on cleared memory
  // after this.
  void clear16(const GPULaunch &, GPUKernelBuffer, uint64_t) override { m_api.launchKernel("clear16"); }
  void clear4(const GPULaunch &, GPUKernelBuffer, uint64_t) override { m_api.launchKernel("clear4"); }
  void copyRect(const GPULaunch &, GPUKernelBuffer, uint64_t, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) override {
    m_api.launchKernel("copyRect");
  }
  // The integer input is not read and the float buffer keeps what it held. Only the way back to
  // integers, convertFloatToU8 and its siblings below, writes anything.
  void convertU8ToFloat(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("convertU8ToFloat");
  }
  void convertU16ToFloat(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("convertU16ToFloat");
  }
  // The plane arrays are never indexed, so their length and the handles in them do not matter.
  // Three planes still make one launch, not three.
  void copyThreePlanes(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) override {
    m_api.launchKernel("copyThreePlanes");
  }
  void rgbToLumaChroma(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) override {
    m_api.launchKernel("rgbToLumaChroma");
  }
  void lumaChromaToRgb(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) override {
    m_api.launchKernel("lumaChromaToRgb");
  }
  void rgbToOpponent(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) override {
    m_api.launchKernel("rgbToOpponent");
  }
  void opponentToRgb(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, uint64_t) override {
    m_api.launchKernel("opponentToRgb");
  }
  void levelNoiseMix(const GPULaunch &, const GPUKernelBuffer *, const GPUKernelBuffer *, const float *, int32_t,
                     uint64_t) override {
    m_api.launchKernel("levelNoiseMix");
  }
  void abs(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override { m_api.launchKernel("abs"); }
  // The element count is ignored here as in the other arithmetic kernels, so a call for 0 elements
  // still counts as one launch.
  void add(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("add");
  }
  void addScaled(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t) override {
    m_api.launchKernel("addScaled");
  }
  void blend(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float, float, uint64_t) override {
    m_api.launchKernel("blend");
  }
  void divideBiased(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t) override {
    m_api.launchKernel("divideBiased");
  }
  void scaleOffset(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, float, uint64_t) override {
    m_api.launchKernel("scaleOffset");
  }
  // Unlike convertFloatToU8, this leaves no mark in its output, so a test that looks for kMark8
  // will not find it after this kernel alone.
  void scaleToBytes(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, GPUKernelBuffer, uint64_t, uint64_t,
                    uint64_t) override {
    m_api.launchKernel("scaleToBytes");
  }
  void max(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("max");
  }
  void finiteOr(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("finiteOr");
  }
  void multiplyScaleAdd(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float,
                        uint64_t) override {
    m_api.launchKernel("multiplyScaleAdd");
  }
  void scale(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t) override {
    m_api.launchKernel("scale");
  }
  void multiply(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("multiply");
  }
  void sqrtAbs(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("sqrtAbs");
  }
  void scaledSqrtAbs(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t) override {
    m_api.launchKernel("scaledSqrtAbs");
  }
  void reciprocal(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("reciprocal");
  }
  void scaleOffsetClamp(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, float, float, float,
                        uint64_t) override {
    m_api.launchKernel("scaleOffsetClamp");
  }
  // The two stages are separate launches, so running each once adds 2 to kernelLaunches. No
  // reduced value is formed: what is read back afterwards is whatever the buffer held before.
  void reduceStage1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("reduceStage1");
  }
  void reduceStage2(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("reduceStage2");
  }
  void square(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override { m_api.launchKernel("square"); }
  void subtract(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t) override {
    m_api.launchKernel("subtract");
  }
  void attenuateByRatio(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float,
                        uint64_t) override {
    m_api.launchKernel("attenuateByRatio");
  }
  void attenuateByRatioSquared(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float,
                               uint64_t) override {
    m_api.launchKernel("attenuateByRatioSquared");
  }
  void attenuateByDifferenceSquared(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, float,
                                    uint64_t) override {
    m_api.launchKernel("attenuateByDifferenceSquared");
  }
  void downsample2x(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) override {
    m_api.launchKernel("downsample2x");
  }
  // The three upsample2x variants behave alike apart from the name they report; neither flag
  // changes anything.
  void upsample2x(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, bool, bool) override {
    m_api.launchKernel("upsample2x");
  }
  void upsample2xOp1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, bool, bool) override {
    m_api.launchKernel("upsample2xOp1");
  }
  void upsample2xOp2(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, bool, bool) override {
    m_api.launchKernel("upsample2xOp2");
  }
  // The table copies launch nothing.
  void setParameterTable(const void *, int32_t, uint64_t) override {}
  // The launch comes first, so a fault thrown there leaves the raw buffer unmarked, as if the
  // kernel had not run. After it, n one-byte samples hold kMark8, whatever the float input was.
  void convertFloatToU8(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer raw, uint64_t n) override {
    m_api.launchKernel("convertFloatToU8");
    fill(raw, 1, n);
  }
  // Here n counts samples, not bytes: with n = 10 the fill writes 20 bytes.
  void convertFloatToU16(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer raw, uint64_t n) override {
    m_api.launchKernel("convertFloatToU16");
    fill(raw, 2, n);
  }
  // No element count is passed in the dithered form, so the mark covers pitch * rows samples,
  // including any row padding: a pitch of 64 and 3 rows give 192 bytes. The raw buffer must hold
  // that much past its offset.
  void convertFloatToU8Dithered(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer raw, GPUKernelBuffer,
                                uint64_t pitch, uint64_t rows) override {
    m_api.launchKernel("convertFloatToU8Dithered");
    fill(raw, 1, pitch * rows);
  }
  // The pitch counts samples here too: 64 by 3 rows is 192 samples, which the fill turns into 384
  // bytes.
  void convertFloatToU16Dithered(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer raw, GPUKernelBuffer,
                                 uint64_t pitch, uint64_t rows) override {
    m_api.launchKernel("convertFloatToU16Dithered");
    fill(raw, 2, pitch * rows);
  }

private:
  // The raw offset counts units of four samples; handles are host addresses (FakeGpuApi).
  static void fill(GPUKernelBuffer raw, uint64_t bytesPerSample, uint64_t n) {
    // The offset becomes bytes through 4 * bytesPerSample: an offset of 3 skips 12 bytes for 8-bit
    // samples and 24 for 16-bit ones. The cast works only because the handle is a host address.
    // The range is not checked, so the caller's buffer must reach to the last marked sample.
    uint8_t *p = reinterpret_cast<uint8_t *>(raw.handle) + raw.offset * 4 * bytesPerSample;
    // Any size other than 1 is handled as 2 bytes; the callers above pass only 1 or 2.
    if (bytesPerSample == 1) {
      std::memset(p, ScriptedGpuModules::kMark8, n);
      return;
    }
    // memset repeats a single byte and so cannot write an arbitrary two-byte mark; each sample is
    // written on its own instead. memcpy puts no alignment demand on p, and the bytes land in host
    // order.
    for (uint64_t i = 0; i < n; ++i)
      std::memcpy(p + 2 * i, &ScriptedGpuModules::kMark16, 2);
  }
  ScriptedGpuApi &m_api;
};

// None of these kernels writes a buffer, so a test can check how many launches happen and how a
// failing one is handled, but not what would be computed. Sizes and factors are accepted unread.
class ScriptedFilterModule final : public GPUFilterModule {
public:
  explicit ScriptedFilterModule(ScriptedGpuApi &api) : m_api(api) {}
  void filterColumns(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                     uint64_t) override {
    m_api.launchKernel("filterColumns");
  }
  // Reported under its own name and not as filterColumns, so the fault check receives a different
  // text for each variant.
  void filterColumnsKind1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t,
                          uint64_t) override {
    m_api.launchKernel("filterColumnsKind1");
  }
  void filterColumnsKind2(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t, uint64_t,
                          uint64_t) override {
    m_api.launchKernel("filterColumnsKind2");
  }
  void filterColumnsKind3(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t, uint64_t,
                          uint64_t) override {
    m_api.launchKernel("filterColumnsKind3");
  }
  void filterRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) override {
    m_api.launchKernel("filterRadius1");
  }
  // The combined operation is one launch, so it adds 1 to kernelLaunches, not one for each step
  // inside it.
  void rootOfFilteredSquareRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                                   uint64_t) override {
    m_api.launchKernel("rootOfFilteredSquareRadius1");
  }
  void scaledRootOfFilteredRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                                   uint64_t) override {
    m_api.launchKernel("scaledRootOfFilteredRadius1");
  }
  void box3x3(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) override {
    m_api.launchKernel("box3x3");
  }
  void filterRows(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) override {
    m_api.launchKernel("filterRows");
  }
  void filterRowsKind1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, uint64_t) override {
    m_api.launchKernel("filterRowsKind1");
  }
  void filterRowsRadius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) override {
    m_api.launchKernel("filterRowsRadius1");
  }
  void filterRowsKind1Radius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) override {
    m_api.launchKernel("filterRowsKind1Radius1");
  }
  void directionalGeneral(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                          uint64_t) override {
    m_api.launchKernel("directionalGeneral");
  }
  // The signed arguments are not looked at, so negative values pass without effect.
  void directionalTuned(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t, uint64_t,
                        int32_t, int32_t, int64_t, int64_t) override {
    m_api.launchKernel("directionalTuned");
  }
  void directionalTunedDiagonal(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, float, uint64_t, uint64_t,
                                uint64_t, int32_t, int64_t, int64_t) override {
    m_api.launchKernel("directionalTunedDiagonal");
  }
  void diagonal45Radius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) override {
    m_api.launchKernel("diagonal45Radius1");
  }
  void diagonal135Radius1(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t) override {
    m_api.launchKernel("diagonal135Radius1");
  }
  // No direction is picked and all three buffers keep their contents. gatherByDirection does not
  // read its buffers either, so left-over index values are never used to address memory.
  void maxOverDirections(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t,
                         uint64_t) override {
    m_api.launchKernel("maxOverDirections");
  }
  void maxOverDirectionsFloatIndex(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t,
                                   uint64_t, uint64_t) override {
    m_api.launchKernel("maxOverDirectionsFloatIndex");
  }
  void gatherByDirection(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t,
                         uint64_t) override {
    m_api.launchKernel("gatherByDirection");
  }
  void gatherByDirectionFloatIndex(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, uint64_t,
                                   uint64_t) override {
    m_api.launchKernel("gatherByDirectionFloatIndex");
  }
  // None of the five buffers is touched, so repeated calls build up no history; only the launch
  // count grows.
  void preferPreviousDirection(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                               GPUKernelBuffer, uint64_t, float, uint64_t) override {
    m_api.launchKernel("preferPreviousDirection");
  }
  void preferPreviousDirectionFloatIndex(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer,
                                         GPUKernelBuffer, GPUKernelBuffer, uint64_t, float, uint64_t) override {
    m_api.launchKernel("preferPreviousDirectionFloatIndex");
  }

private:
  ScriptedGpuApi &m_api;
};

// Follows the scheme of ScriptedFilterModule: report a launch, write nothing. As long as no other
// module launches in between, the rise in kernelLaunches equals the number of sadOp calls that got
// past the fault check.
class ScriptedSADFilterModule final : public GPUSADFilterModule {
public:
  explicit ScriptedSADFilterModule(ScriptedGpuApi &api) : m_api(api) {}
  void sadOp0(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, GPUKernelBuffer) override {
    m_api.launchKernel("sadOp0");
  }
  void sadOp1(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, GPUKernelBuffer,
              GPUKernelBuffer) override {
    m_api.launchKernel("sadOp1");
  }
  void sadOp2(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, GPUKernelBuffer,
              GPUKernelBuffer) override {
    m_api.launchKernel("sadOp2");
  }
  // None of the five buffers is written, so a later download returns what they held before.
  void sadOp3(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
              GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) override {
    m_api.launchKernel("sadOp3");
  }
  void sadOp4(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
              uint64_t, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) override {
    m_api.launchKernel("sadOp4");
  }
  void sadOp5(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, GPUKernelBuffer, float, float,
              float, uint64_t) override {
    m_api.launchKernel("sadOp5");
  }
  void sadOp6(const GPULaunch &, GPUKernelBuffer, GPUKernelBuffer, uint64_t, uint64_t, int64_t, int64_t, float, int64_t,
              GPUKernelBuffer) override {
    m_api.launchKernel("sadOp6");
  }
  void sadOp7(const GPULaunch &, GPUKernelBuffer, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, GPUKernelBuffer,
              GPUKernelBuffer, GPUKernelBuffer, GPUKernelBuffer) override {
    m_api.launchKernel("sadOp7");
  }
  // The table is dropped, so the caller's memory is not needed after the call. No launch is
  // reported: the count stays put and an injected launch fault cannot strike here.
  void uploadConstantTable(int32_t, const void *, uint64_t) override {}

private:
  ScriptedGpuApi &m_api;
};

} // namespace

// apiIndex & 1 keeps only the lowest bit, so the slot is 0 or 1: index 2 goes to slot 0 and index
// 3 to slot 1. The saved pointers are read through m_index, so the class must declare m_index
// before them, since members are initialised in declaration order. They are saved before the body
// overwrites the slots; otherwise the destructor would put back this object's own modules.
ScriptedGpuModules::ScriptedGpuModules(ScriptedGpuApi &api, int apiIndex)
    : m_index(apiIndex & 1), m_math(std::make_unique<ScriptedMathModule>(api)),
      m_filter(std::make_unique<ScriptedFilterModule>(api)), m_sad(std::make_unique<ScriptedSADFilterModule>(api)),
      m_previousMath(gpuMathModuleTable[m_index]), m_previousFilter(gpuFilterModuleTable[m_index]),
      m_previousSad(gpuSADFilterModuleTable[m_index]) {
  // The tables receive bare pointers while this object keeps ownership, so a pointer taken from a
  // table must not be used after this object is gone.
  gpuMathModuleTable[m_index] = m_math.get();
  gpuFilterModuleTable[m_index] = m_filter.get();
  gpuSADFilterModuleTable[m_index] = m_sad.get();
}

// Objects that share a slot must be destroyed in reverse order of creation: if A and then B were
// installed and A went first, B would put A's freed module back. The body runs before the members
// are destroyed, so these slots stop pointing at the modules before they are freed.
ScriptedGpuModules::~ScriptedGpuModules() {
  gpuMathModuleTable[m_index] = m_previousMath;
  gpuFilterModuleTable[m_index] = m_previousFilter;
  gpuSADFilterModuleTable[m_index] = m_previousSad;
}
