// The small language subset every module kernel source is written in, so that one source compiles
// as OpenCL C 1.2 and as CUDA C++. Results must equal the processor twins: no contraction into
// fused multiply-adds, no fast-math builds.
#ifdef __OPENCL_VERSION__
#pragma OPENCL FP_CONTRACT OFF
#define ZI_KERNEL __kernel
#define ZI_GLOBAL __global
#define ZI_LOCAL __local
#define ZI_DEVICE_FN inline
typedef long zi_long;
typedef ulong zi_ulong;
typedef uchar zi_uchar;
typedef ushort zi_ushort;
#define ZI_GLOBAL_ID(d) ((zi_long)get_global_id(d))
#define ZI_GROUP_ID(d) ((zi_long)get_group_id(d))
#define ZI_LOCAL_ID(d) ((zi_long)get_local_id(d))
#define ZI_GLOBAL_SIZE(d) ((zi_long)get_global_size(d))
#define ZI_BARRIER() barrier(CLK_LOCAL_MEM_FENCE)
#define ZI_LOCAL_ARRAY(type, name, count) __local type name[count]
#define ZI_RINT(x) rint(x)
#define ZI_FMIN(a, b) fmin(a, b)
#define ZI_FMAX(a, b) fmax(a, b)
#define ZI_FABS(x) fabs(x)
#define ZI_INFINITY INFINITY
#define ZI_AS_FLOAT(bits) as_float(bits)
#else
#define ZI_KERNEL extern "C" __global__
#define ZI_GLOBAL
#define ZI_LOCAL __shared__
#define ZI_DEVICE_FN __device__ inline
typedef long long zi_long;
typedef unsigned long long zi_ulong;
typedef unsigned char zi_uchar;
typedef unsigned short zi_ushort;
#define ZI_GLOBAL_ID(d) ((zi_long)((d) == 0 ? blockIdx.x * blockDim.x + threadIdx.x : (d) == 1 ? blockIdx.y * blockDim.y + threadIdx.y : blockIdx.z * blockDim.z + threadIdx.z))
#define ZI_GROUP_ID(d) ((zi_long)((d) == 0 ? blockIdx.x : (d) == 1 ? blockIdx.y : blockIdx.z))
#define ZI_LOCAL_ID(d) ((zi_long)((d) == 0 ? threadIdx.x : (d) == 1 ? threadIdx.y : threadIdx.z))
#define ZI_GLOBAL_SIZE(d) ((zi_long)((d) == 0 ? (zi_long)gridDim.x * blockDim.x : (d) == 1 ? (zi_long)gridDim.y * blockDim.y : (zi_long)gridDim.z * blockDim.z))
#define ZI_BARRIER() __syncthreads()
#define ZI_LOCAL_ARRAY(type, name, count) __shared__ type name[count]
#define ZI_RINT(x) rintf(x)
#define ZI_FMIN(a, b) fminf(a, b)
#define ZI_FMAX(a, b) fmaxf(a, b)
#define ZI_FABS(x) fabsf(x)
#define ZI_INFINITY __int_as_float(0x7f800000)
#define ZI_AS_FLOAT(bits) __int_as_float(bits)
#endif

// The processor's float to integer rule: NaN and values up to 0 give 0, clamped in float, then
// rounded to nearest with ties to even.
ZI_DEVICE_FN int zi_round_clamped(float x, float hi) {
  if (!(x > 0.0f))
    return 0;
  if (x > hi)
    x = hi;
  return (int)ZI_RINT(x);
}
