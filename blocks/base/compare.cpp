// compare: 1 where a relation holds, 0 where it does not, element by element.
// Parameters: the relation ("<", "<=", "==", "!=", ">=" or ">") and a
// constant. With the constant empty ([]) the block has two inputs and
// compares u1 with u2; with a number it has one input and compares u with
// the number. Comparisons are IEEE: with a NaN on either side only "!="
// holds.
#include "textparam.h"

namespace {

enum { RelationParam = 0, ConstantParam = 1 };
enum Relation : int32_t { Less, LessEqual, Equal, NotEqual, GreaterEqual, Greater };

const char kRelationMsg[] = "The relation must be one of \"<\", \"<=\", \"==\", \"!=\", \">=\", \">\".";
const char kConstantMsg[] =
    "The constant must be empty ([]) to compare two inputs, or one real number to compare one input with.";

const char* const kRelationNames[] = {"<", "<=", "==", "!=", ">=", ">"};

int32_t readRelation(const BlockContext* S) {
  char name[3];
  if (readText(S, RelationParam, name, sizeof name))
    for (int32_t r = Less; r <= Greater; ++r)
      if (name[0] == kRelationNames[r][0] && name[1] == kRelationNames[r][1]) return r;
  blockError("%s", kRelationMsg);
}

// The number of inputs the constant parameter asks for: 2 when it is empty,
// 1 when it is one real number.
int32_t inputsOf(const BlockContext* S) {
  const axArray* c = blockParam(S, ConstantParam);
  const int n = axGetNumberOfElements(c);
  if (n == 0) return 2;
  if (n != 1 || !axIsNumeric(c) || axIsComplex(c)) blockError("%s", kConstantMsg);
  return 1;
}

bool holds(int32_t r, double a, double b) {
  switch (r) {
    case Less: return a < b;
    case LessEqual: return a <= b;
    case Equal: return a == b;
    case NotEqual: return a != b;
    case GreaterEqual: return a >= b;
    default: return a > b;
  }
}

void mdlInitializeSizes(BlockContext* S) {
  checkParamCount(S, 2);
  readRelation(S);
  const int32_t n = inputsOf(S);
  setSizes(S, {.outputs = -1, .inputs = -1, .directFeedthrough = 1, .sampleTimes = 1, .params = 2, .iwork = 1,
               .rwork = 1, .inputPorts = n});
}

// The relation and the constant as they are at the start, kept for the run;
// the number of inputs must be the one the sizes call saw.
void mdlInitializeConditions(double*, BlockContext* S) {
  S->IWork[0] = readRelation(S);
  if (inputsOf(S) != S->SizesVector[NumInputPortsL1])
    blockError("The constant must not change between empty and a number during the simulation.");
  S->RWork[0] = S->SizesVector[NumInputPortsL1] == 1 ? axGetPr(blockParam(S, ConstantParam))[0] : 0.0;
}

void mdlOutputs(double* y, double*, double* u, BlockContext* S, int32_t) {
  const int32_t r = S->IWork[0], w = inputPortWidth(S);
  const bool two = inputPortCount(S) == 2;
  for (int32_t i = 0; i < w; ++i) y[i] = holds(r, u[i], two ? u[w + i] : S->RWork[0]) ? 1.0 : 0.0;
}

}  // namespace

const Level1Block kivrelBlock = {.mdlInitializeSizes = mdlInitializeSizes,
                                 .mdlInitializeSampleTimes = inheritSampleTime,
                                 .mdlInitializeConditions = mdlInitializeConditions,
                                 .mdlOutputs = mdlOutputs};
