// The "BARUERISP" collection: a file-import city (the remessa base, qbkAbrasfRemessaCollection.h)
// that prints from the city's fixed-width files. The company imports the remessa (one RPS record
// per "2" line, followed by its other-value lines) in the city's portal and later receives a
// return file (one NFS-e record per "2" line: the note, its service line, its other values).
// "GerarRegisterXml" reads those texts and builds the print register: an RPS register from the
// remessa (print mode 2) and an NFS-e register from the return file, each note matched with its RPS
// record in the remessa by number and series (print mode 3).
//
// Positions are 1-based character positions: the texts are decoded first (UTF-8 when valid, else
// Windows-1252), so an accented name does not shift the fields after it. Every value is escaped
// as it goes into the register. Nothing of the header, the trailer (past its "9") or the unread
// positions is used.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "fiscal/nfse/providers/qbkAbrasfRemessaCollection.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"

namespace fb::nfse::baruerisp {

// One line of a file, as characters.
using TLinhaBarueri = std::u32string;
// A record: its "2" line, then its further lines in order.
using TRegistroBarueri = std::vector<TLinhaBarueri>;

class TqbkUtilsBarueri {
 public:
  // The lines of a file's text, decoded; a final line break opens no further line.
  static std::vector<TLinhaBarueri> Linhas(const std::string& aTexto);
  // The characters at aInicio (from 1) over aLargura, as UTF-8, copied as they stand; a line that
  // ends earlier gives what it holds there.
  static std::string Campo(const TLinhaBarueri& aLinha, std::size_t aInicio, std::size_t aLargura);
  // Whether the line's first character is c.
  static bool Comeca(const TLinhaBarueri& aLinha, char32_t c) { return !aLinha.empty() && aLinha.front() == c; }
  // The record starting at line aIndice: that line and those after it up to the next line that
  // starts with "2" or "9", or to the end of the text.
  static TRegistroBarueri Registro(const std::vector<TLinhaBarueri>& aLinhas, std::size_t aIndice);
  // The records of a return file: from its second line, each "2" line opens a record, a "9" line
  // closes the last one and ends, other lines join the open record (a line met before any "2" line
  // opens one). Without a trailer the last record closes at the end of the text. A text of one
  // line is one record whose lines were joined with "_": it is split there.
  static std::vector<TRegistroBarueri> RegistrosRetorno(const std::string& aTexto);
};

// The other values of a record by code: "01" ValorIRRF, "02" ValorPis, "03" Cofins, "04" ValorCsll,
// "VN" ValorVN. Codes compare exactly; a later line of a code overwrites an earlier one; other
// codes are ignored.
struct TOutrosValoresBarueri {
  std::string Irrf, Pis, Cofins, Csll, VN;
  void Aplicar(const std::string& aCodigo, const std::string& aValor);
};

// "GerarRegisterXml": the RPS register from the remessa text ("XML", print mode 2) and the NFS-e
// register from the return text or one record of it ("XML") with the remessa text ("RpsLogEnvio",
// CDATA markers removed) for its RPS (print mode 3). A note whose number and series no RPS line of
// the remessa holds raises EqbkNFSeImpressaoException naming both.
class TqbkGerarRegisterXmlNFSeBarueriSP : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
  std::string GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  // The texts are not XML: they come back unchanged.
  std::string SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  // Appends the "Nfse" record of the current NFS-e record, with its RPS record found in the remessa
  // text that GerarRegisterXmlNFSe read (aRpsLogEnvio); the selection and index are not used.
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;

 private:
  // The NFS-e record being printed (cleared when a register has been built).
  TRegistroBarueri registroNfse_;
  // The remessa's lines and, by RPS number and series, its first matching line (from the second).
  std::vector<TLinhaBarueri> remessa_;
  std::unordered_map<std::string, std::size_t> rpsPorChave_;
};

class TqbkBarueriSPCollection : public abrasfremessa::TqbkAbrasfRemessaCollection {
 public:
  // The remessa base's twenty rows, then "CorrigirCaracteresXml" and "GerarRegisterXml".
  void RegisterItems() override;
};

}  // namespace fb::nfse::baruerisp
