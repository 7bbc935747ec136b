// Enumerations of the NF-e settings vocabulary, in their ordinal order (the values are stored
// and compared by ordinal, so the order matters).
#pragma once

namespace fb::nfe {

enum TVersaoManual { vm202a, vm30, vm40, vm50, vm50a, vm60 };

enum TModoOperacao { moNormal, moSVCAN, moSVCRS, moEPEC };

// Schema packages of the national NF-e layout; each selects a document class of the same name.
enum TVersaoEsquema {
  pl_005a, pl_005b, pl_005c, pl_005d, pl_005f,
  pl_006e, pl_006f, pl_006g, pl_006i, pl_006j, pl_006m, pl_006n, pl_006p, pl_006q, pl_006r, pl_006s,
  pl_006t, pl_006u, pl_006v,
  pl_008a, pl_008b, pl_008c, pl_008d, pl_008e, pl_008f, pl_008g, pl_008h, pl_008i, pl_008i1, pl_008i2,
  pl_009, pl_009g
};
inline constexpr int kVersaoEsquemaCount = pl_009g + 1;

enum TCertificadoKind { ckMemory, ckLocalMachine, ckFile, ckActiveDiretory, ckSmartCard };

enum TAmbienteKind { akProducao, akHomologacao };

enum TImprimirFrenteVersoKind { fvDesabilitado, fvVertical, fvHorizontal };

}  // namespace fb::nfe
