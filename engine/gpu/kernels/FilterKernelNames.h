// The filter module's kernel entries in kernel-set order, shared by both back ends; the build checks
// this list against the entries of the module's PTX.
#pragma once

// To use the list, define a macro with one parameter, pass it as X and undefine it afterwards; by
// itself the list generates no code. An entry's position is its index in the kernel set, counted
// from 0: filterColumns is 0, filterRows is 6 and preferPreviousDirectionFloatIndex, the last, is
// 20. Inserting or moving a line shifts the entries after it, so arrays indexed by position must
// be generated from this same list. Don't put a // comment on a continued line: lines are joined
// before comments are removed, so it would swallow the entries that follow.
#define ZI_FILTER_KERNELS(X)                                                                                           \
  X(filterColumns)                                                                                                     \
  X(filterColumnsKind2)                                                                                                \
  X(filterRadius1)                                                                                                     \
  X(rootOfFilteredSquareRadius1)                                                                                       \
  X(scaledRootOfFilteredRadius1)                                                                                       \
  X(box3x3)                                                                                                            \
  X(filterRows)                                                                                                        \
  X(filterRowsKind1)                                                                                                   \
  X(filterRowsRadius1)                                                                                                 \
  X(filterRowsKind1Radius1)                                                                                            \
  X(directionalGeneral)                                                                                                \
  X(directionalTuned)                                                                                                  \
  X(directionalTunedDiagonal)                                                                                          \
  X(diagonal45Radius1)                                                                                                 \
  X(diagonal135Radius1)                                                                                                \
  X(maxOverDirections)                                                                                                 \
  X(maxOverDirectionsFloatIndex)                                                                                       \
  X(gatherByDirection)                                                                                                 \
  X(gatherByDirectionFloatIndex)                                                                                       \
  X(preferPreviousDirection)                                                                                           \
  X(preferPreviousDirectionFloatIndex)
