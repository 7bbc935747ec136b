// Routines the MDF-e component, its dataset engine and its DAMDFE print data share: the access
// key's check digit, tag and block extraction from XML text, the texts of the MDF-e enumerations,
// the state-code table, a mask test, paths and system folders.
//
// Paths are written with "/" ("\" is accepted); a path without a leading "/" is relative to the
// program folder (the outside-server settings' one); existing entries are found without regard
// to letter case; a folder that exists comes back with a final "/". Failures raise the classes
// of qbkMDFeException.h.
#pragma once

#include <string>
#include <vector>

#include "fiscal/mdfe/qbkMDFeTypes.h"

namespace fb::engine {
class TClientDataSet;
}

namespace fb::mdfe {

// Weights 2..pesoMaximo from the right, cycling. With resto the sum modulo 11; otherwise 11 - r,
// "0" for the remainders 0 and 1. A character that is not a digit raises the conversion error
// (fb::engine::EConvertError).
std::string Modulo11(const std::string& digitos, int pesoMaximo, bool resto);
// The text between the first "<tag>" and the first "</tag>" (case-sensitive); empty without both.
std::string ExtrairValorTag(const std::string& tag, const std::string& texto);
// Number of elements named infMDFe (any namespace).
int ContarMDFe(const std::string& xml);
// EqbkMDFeTamanhoMaximoException above the lot limit, EqbkMDFeTamanhoMinimoException with none.
void ValidarQuantidadeMDFe(const std::string& xml);
// The n-th infMDFe block (from 0), up to the end of the first "</protMDFe>" after it (with the
// protocol) or the first "</infMDFe>"; empty when either is missing. Only the element infMDFe
// itself counts (infMDFeSupl does not).
std::string ExtrairMDFe(int n, const std::string& texto, bool comProtocolo);

TVersaoManualMDFe StrToVersaoManual(const std::string& texto);
std::string VersaoManualToStr(TVersaoManualMDFe versao);
std::string ModoOperacaoToStr(TModoOperacaoMDFe modo);
std::string TipoCertificadoToStr(int tipo);
// 2 for "PAISAGEM" (any case), 1 for everything else; "Retrato" 1, "Paisagem" 2, else empty.
int StrToModeloImpressao(const std::string& texto);
std::string ModeloImpressaoToStr(int modelo);
// Name of an operation kind (1 to 8); empty for 7 and any unknown value.
std::string TipoOperacaoToStr(int tipo);

// Adds the 28 lines "UF=code" (the states and AN=91).
void CarregarCodigosUF(std::vector<std::string>& lista);
// The code of an abbreviation (any case); empty when the table lacks it.
std::string ObterCodigoUF(const std::string& uf);
std::string MontarTagCNPJCPF(TVersaoManualMDFe versao, const std::string& documento);

// Same length (in characters), and per position: "#" a digit, "&" a lower-case letter a-z, "@"
// an upper-case letter A-Z, any other mask character itself.
bool ValidarMascara(const std::string& texto, const std::string& mascara);
std::string DesfazerEscapeDuplo(const std::string& texto);

void AjustarTamanhoCampo(fb::engine::TClientDataSet& dataset, const std::string& campo, int tamanho);
// "infAdFisco_79" 2000, "infCpl_80" 5000, "qrCodMDFe" 2000.
void AjustarTamanhoCamposImpressao(fb::engine::TClientDataSet& dataset);

// Empty stays empty; a relative path is taken under the program folder; an existing folder gets
// a final "/"; anything missing comes back as built.
std::string ExpandirCaminho(const std::string& caminho);
// Not found, not a folder, a bad or too long name: false; a folder we may not look into: true.
bool DiretorioExiste(const std::string& caminho);
// The program folder with a final "/"; EqbkMDFeDirNotFoundException when it does not exist.
std::string ObterDiretorioAplicacao();
void IncluirBarraFinal(std::string& caminho);
// 0 documents, 1 the outside layer's private temporary folder, 2 the user's data folder, 3 the
// executable's folder, 4 empty; any other number raises EqbkMDFeException.
std::string ObterPastaSistema(int pasta);

}  // namespace fb::mdfe
