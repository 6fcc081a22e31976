// Priorities and IDs of the program's lazily created statics, one constant per record.
#pragma once

#include <cstdint>

/// Destruction priority (higher goes first) and the ID2 shown in a static's assertion alerts.
struct ZIStaticKey {
  int32_t priority;
  uint64_t id;
};

// Destroyed last (5), so that every destructor before them may still allocate and free.
constexpr int32_t kStaticPriorityAllocator = 5;
constexpr int32_t kStaticPriorityGpuAllocationStats = 6;
constexpr int32_t kStaticPriorityGpuModuleData = 40;
constexpr int32_t kStaticPriorityEngine = 50;
constexpr int32_t kStaticPriorityGpuProgress = 51;
// Tables, module locks, kept profile and parameters, timers: destroyed first.
constexpr int32_t kStaticPriorityTables = 1000;

// Allocator (ZICommonCriticalSection each).
constexpr ZIStaticKey kStaticHostAllocationLock{kStaticPriorityAllocator, 0x5801A941};
constexpr ZIStaticKey kStaticSystemAllocationLock{kStaticPriorityAllocator, 0x56A01141};
constexpr ZIStaticKey kStaticPinningLock{kStaticPriorityAllocator, 0x30CB9A13};

// GPU layer.
constexpr ZIStaticKey kStaticGpuAllocationStatsLock{kStaticPriorityGpuAllocationStats, 0x74EA10C1};
constexpr ZIStaticKey kStaticGpuProgressLock{kStaticPriorityGpuProgress, 0x598A9430};

// GPU module data (GPUModuleData<...ThreadData>); the CUDA records share one ID, the OpenCL ones another.
constexpr uint64_t kStaticIdGpuModuleCuda = 0x51F194C1;
constexpr uint64_t kStaticIdGpuModuleOpenCL = 0x87AE411F;
constexpr ZIStaticKey kStaticGpuFilterModuleCuda{kStaticPriorityGpuModuleData, kStaticIdGpuModuleCuda};
constexpr ZIStaticKey kStaticGpuFilterModuleOpenCL{kStaticPriorityGpuModuleData, kStaticIdGpuModuleOpenCL};
constexpr ZIStaticKey kStaticGpuSADFilterModuleCuda{kStaticPriorityGpuModuleData, kStaticIdGpuModuleCuda};
constexpr ZIStaticKey kStaticGpuSADFilterModuleOpenCL{kStaticPriorityGpuModuleData, kStaticIdGpuModuleOpenCL};
constexpr ZIStaticKey kStaticGpuMotionModuleCuda{kStaticPriorityGpuModuleData, kStaticIdGpuModuleCuda};
constexpr ZIStaticKey kStaticGpuMotionModuleOpenCL{kStaticPriorityGpuModuleData, kStaticIdGpuModuleOpenCL};
constexpr ZIStaticKey kStaticGpuMathModuleCuda{kStaticPriorityGpuModuleData, kStaticIdGpuModuleCuda};
constexpr ZIStaticKey kStaticGpuMathModuleOpenCL{kStaticPriorityGpuModuleData, kStaticIdGpuModuleOpenCL};

// Locks around the unpacking of each GPU module's kernel images (ZICommonCriticalSection each).
constexpr uint64_t kStaticIdCudaKernelUnpackLock = 0x438AA8E1;
constexpr uint64_t kStaticIdOpenCLKernelUnpackLock = 0x199F8CB1;
constexpr ZIStaticKey kStaticGpuMathCudaUnpackLock{kStaticPriorityTables, kStaticIdCudaKernelUnpackLock};
constexpr ZIStaticKey kStaticGpuFilterCudaUnpackLock{kStaticPriorityTables, kStaticIdCudaKernelUnpackLock};
constexpr ZIStaticKey kStaticGpuSADFilterCudaUnpackLock{kStaticPriorityTables, kStaticIdCudaKernelUnpackLock};
constexpr ZIStaticKey kStaticGpuMotionCudaUnpackLock{kStaticPriorityTables, kStaticIdCudaKernelUnpackLock};
constexpr ZIStaticKey kStaticGpuMathOpenCLUnpackLock{kStaticPriorityTables, kStaticIdOpenCLKernelUnpackLock};
constexpr ZIStaticKey kStaticGpuFilterOpenCLUnpackLock{kStaticPriorityTables, kStaticIdOpenCLKernelUnpackLock};
constexpr ZIStaticKey kStaticGpuSADFilterOpenCLUnpackLock{kStaticPriorityTables, kStaticIdOpenCLKernelUnpackLock};
constexpr ZIStaticKey kStaticGpuMotionOpenCLUnpackLock{kStaticPriorityTables, kStaticIdOpenCLKernelUnpackLock};

// Engine operations.
constexpr ZIStaticKey kStaticDoriDidaZavoNoiseParams{kStaticPriorityEngine, 0x08F81943};
constexpr ZIStaticKey kStaticSharedNoiseParameters{kStaticPriorityEngine, 0xD838A933};
constexpr ZIStaticKey kStaticEngineParametersLock{kStaticPriorityEngine, 0x61F4C9F6};

// Filter core tables.
constexpr ZIStaticKey kStaticBlendWeightFuncs{kStaticPriorityTables, 0x5A871B01};
constexpr ZIStaticKey kStaticSADFilterStatics{kStaticPriorityTables, 0x5C7109E1};

// Host bridge: kept between host calls.
constexpr ZIStaticKey kStaticKeptProfile{kStaticPriorityTables, 0x183A84FF};
constexpr ZIStaticKey kStaticKeptFilterParameters{kStaticPriorityTables, 0x4E015471};

// Task core, windows, preferences and performance measurement.
constexpr ZIStaticKey kStaticEngineThreadRunLock{kStaticPriorityTables, 0x8C194E31};
constexpr ZIStaticKey kStaticPixmapNameResolver{kStaticPriorityTables, 0xE1E9F145};
constexpr ZIStaticKey kStaticEditorFormTimer{kStaticPriorityTables, 0x0B984841};
constexpr ZIStaticKey kStaticPreferencesTimer{kStaticPriorityTables, 0x4A09F1E3};
constexpr ZIStaticKey kStaticRunningBenchmarks{kStaticPriorityTables, 0x1570A2EC};
constexpr ZIStaticKey kStaticRunningBenchmarksLock{kStaticPriorityTables, 0x801A473E};

/// Every record of the program, for checks over the whole table.
constexpr ZIStaticKey kProgramStatics[] = {
    kStaticHostAllocationLock,
    kStaticSystemAllocationLock,
    kStaticPinningLock,
    kStaticGpuAllocationStatsLock,
    kStaticGpuFilterModuleCuda,
    kStaticGpuFilterModuleOpenCL,
    kStaticGpuSADFilterModuleCuda,
    kStaticGpuSADFilterModuleOpenCL,
    kStaticGpuMotionModuleCuda,
    kStaticGpuMotionModuleOpenCL,
    kStaticGpuMathModuleCuda,
    kStaticGpuMathModuleOpenCL,
    kStaticDoriDidaZavoNoiseParams,
    kStaticSharedNoiseParameters,
    kStaticEngineParametersLock,
    kStaticGpuProgressLock,
    kStaticGpuMathCudaUnpackLock,
    kStaticGpuFilterCudaUnpackLock,
    kStaticGpuSADFilterCudaUnpackLock,
    kStaticGpuMotionCudaUnpackLock,
    kStaticGpuMathOpenCLUnpackLock,
    kStaticGpuFilterOpenCLUnpackLock,
    kStaticGpuSADFilterOpenCLUnpackLock,
    kStaticGpuMotionOpenCLUnpackLock,
    kStaticBlendWeightFuncs,
    kStaticSADFilterStatics,
    kStaticKeptProfile,
    kStaticKeptFilterParameters,
    kStaticEngineThreadRunLock,
    kStaticPixmapNameResolver,
    kStaticEditorFormTimer,
    kStaticPreferencesTimer,
    kStaticRunningBenchmarks,
    kStaticRunningBenchmarksLock,
};
static_assert(sizeof kProgramStatics / sizeof kProgramStatics[0] == 34, "the program has 34 static records");
