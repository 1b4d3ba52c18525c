// Hand-written, not generated: everything translated guest code is written
// with. Generated translation units and hand-written translations include
// this one header.
//
//   generated/translated/window_access.h  loads, plain and tested stores, lfs/stfs
//   generated/translated/access_group.h   one guard for a run of accesses off one base
//   generated/translated/gather_pipe.h    pipe stores and bursts
//   generated/translated/integer_forms.h  compares, record forms, carries, shifts, divw
//   generated/translated/calls.h          direct, wrapped, replaced and indirect calls, jump tables
//
// and the runtime's own inline forms: the machine-control instructions
// (ppc_system_inline.h), floating point, paired singles and quantized
// accesses (ppc_float_inline.h), byte-reversed and string accesses
// (ppc_integer_memory.h).
#pragma once

#include "generated/translated/access_group.h"
#include "generated/translated/calls.h"
#include "generated/translated/gather_pipe.h"
#include "generated/translated/integer_forms.h"
#include "generated/translated/window_access.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/cpu/ppc_helpers/ppc_float_inline.h"
#include "runtime/cpu/ppc_helpers/ppc_integer.h"
#include "runtime/cpu/ppc_helpers/ppc_integer_memory.h"
#include "runtime/cpu/ppc_helpers/ppc_system_inline.h"
