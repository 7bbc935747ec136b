/*
 * Cuts the fixed-width lines of two text files into fields and writes them as an XML print
 * register under one "Impressao" root. The remessa alone gives one "Registro" for each of its "2"
 * lines. With a return text, GerarRegisterXmlNFSe first indexes the remessa by RPS number and
 * series, then puts one return record at a time in registroNfse_ and has ObterChaveRps join it
 * with its RPS. That method depends on the members filled just before it is called, and both paths
 * build on XmlRegistro, which finalizar hands over and empties.
 */
#include "fiscal/nfse/providers/qbkBarueriSPCollection.h"

#include "common/Encoding.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"

namespace fb::nfse::baruerisp {

namespace {

// A register element and where its field sits in a line.
struct CampoBarueri {
  // Goes into the tag without escaping, so it must already be a valid element name.
  const char* Nome;
  // Counted from 1: {"NumeroRPS", 16, 10} covers characters 16 to 25.
  std::size_t Inicio;
  std::size_t Largura;
};

// An element with its value escaped; an empty one written closed, so that the normaliser does not
// put a line break into it.
void elemento(std::string& aXml, const char* aNome, const std::string& aValor) {
  aXml += '<';
  aXml += aNome;
  // Only a value of no characters is closed this way. Campo does not trim, so a field of blanks is
  // written between two tags with its blanks.
  if (aValor.empty()) {
    aXml += "/>";
    return;
  }
  aXml += '>';
  // Callers pass raw text, since escaping it before this point would escape it twice.
  aXml += fb::engine::EscaparXml(aValor);
  aXml += "</";
  aXml += aNome;
  aXml += '>';
}

// The order of the list is the order of the elements, whatever their positions:
// "TomadorEstrangeiro" at 499 is written after "EmailTomador" at 783.
void elementos(std::string& aXml, const TLinhaBarueri& aLinha, std::initializer_list<CampoBarueri> aCampos) {
  for (const auto& c : aCampos) elemento(aXml, c.Nome, TqbkUtilsBarueri::Campo(aLinha, c.Inicio, c.Largura));
}

// The search key of an RPS: its number and series as they stand.
std::string chaveRps(const std::string& aNumero, const std::string& aSerie) { return aNumero + '\x1f' + aSerie; }

// The other-value lines of a record from aPrimeira on: code at 2-3, value at aInicioValor.
void aplicarOutrosValores(TOutrosValoresBarueri& aValores, const TRegistroBarueri& aRegistro, std::size_t aPrimeira,
                          std::size_t aInicioValor, std::size_t aLarguraValor) {
  // aPrimeira skips the lines that hold no other values; a record with fewer lines adds nothing.
  // In a remessa record (value at 4 over 15) the line "301000000000012345" has code "01" and sets
  // Irrf to "000000000012345", zeros kept.
  for (std::size_t i = aPrimeira; i < aRegistro.size(); ++i)
    aValores.Aplicar(TqbkUtilsBarueri::Campo(aRegistro[i], 2, 2),
                     TqbkUtilsBarueri::Campo(aRegistro[i], aInicioValor, aLarguraValor));
}

// The print object hands its document over with every "&" written "&amp;" (it does so for the XML
// it prints); these texts are not XML, so that is read back before the values are escaped.
std::string textoDoArquivo(const std::string& aXml) { return fb::replaceAll(aXml, "&amp;", "&"); }

std::string finalizar(TqbkGerarRegisterXmlNFSeAbrasf& aComando) {
  aComando.FecharTag("Impressao");
  std::string r = fb::engine::NormalizeXml(aComando.TratarXmlRegistro(aComando.XmlRegistro));
  // Emptied only after the result is held in r, so the command does not keep the finished
  // register.
  aComando.XmlRegistro.clear();
  return r;
}

}  // namespace

// ---- the files ------------------------------------------------------------------------------------

std::vector<TLinhaBarueri> TqbkUtilsBarueri::Linhas(const std::string& aTexto) {
  std::vector<TLinhaBarueri> r;
  // Each line becomes one element per character, which is what lets Campo count positions: "São"
  // is four bytes in UTF-8 but three elements here.
  for (const auto& l : fb::engine::SplitLines(fb::textFileToUtf8(aTexto))) r.push_back(fb::utf8Decode(l));
  return r;
}

std::string TqbkUtilsBarueri::Campo(const TLinhaBarueri& aLinha, std::size_t aInicio, std::size_t aLargura) {
  // The zero test comes first because aInicio - 1 would wrap round and substr would throw. On a
  // line of 10 characters, start 8 over 5 gives characters 8 to 10, and start 11 gives an empty
  // text.
  if (aInicio == 0 || aInicio > aLinha.size()) return {};
  return fb::utf8Encode(std::u32string_view(aLinha).substr(aInicio - 1, aLargura));
}

TRegistroBarueri TqbkUtilsBarueri::Registro(const std::vector<TLinhaBarueri>& aLinhas, std::size_t aIndice) {
  TRegistroBarueri r;
  // An index past the end gives an empty record. Both callers take front() of the result, which
  // holds because their indexes come from the same list of lines.
  if (aIndice >= aLinhas.size()) return r;
  r.push_back(aLinhas[aIndice]);
  for (std::size_t i = aIndice + 1; i < aLinhas.size(); ++i) {
    if (Comeca(aLinhas[i], U'2') || Comeca(aLinhas[i], U'9')) break;
    r.push_back(aLinhas[i]);
  }
  return r;
}

std::vector<TRegistroBarueri> TqbkUtilsBarueri::RegistrosRetorno(const std::string& aTexto) {
  const auto linhas = Linhas(aTexto);
  std::vector<TRegistroBarueri> r;
  // A text of one line has no header to skip, so it is read from its first character: "2A_4B"
  // gives one record with the lines "2A" and "4B".
  if (linhas.size() == 1) {
    // One record whose lines the caller joined with "_".
    TRegistroBarueri registro;
    TLinhaBarueri parte;
    for (char32_t c : linhas.front()) {
      if (c == U'_') {
        registro.push_back(std::move(parte));
        // A moved-from string has an unspecified content, so it is cleared before it collects the
        // next line.
        parte.clear();
      } else {
        parte.push_back(c);
      }
    }
    // No "_" follows the last part, so it is added here; the record therefore has at least one
    // line.
    registro.push_back(std::move(parte));
    r.push_back(std::move(registro));
    return r;
  }
  bool aberto = false;
  for (std::size_t i = 1; i < linhas.size(); ++i) {
    if (Comeca(linhas[i], U'9')) break;
    // The aberto test makes sure a record exists before back() is used below.
    if (Comeca(linhas[i], U'2') || !aberto) {
      r.emplace_back();
      aberto = true;
    }
    r.back().push_back(linhas[i]);
  }
  return r;
}

void TOutrosValoresBarueri::Aplicar(const std::string& aCodigo, const std::string& aValor) {
  // Only the code decides: an empty aValor still replaces an earlier value.
  if (aCodigo == "01")
    Irrf = aValor;
  else if (aCodigo == "02")
    Pis = aValor;
  else if (aCodigo == "03")
    Cofins = aValor;
  else if (aCodigo == "04")
    Csll = aValor;
  else if (aCodigo == "VN")
    VN = aValor;
}

// ---- the register ---------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeBarueriSP::SubstituirQuebrasDeLinha(TqbkCustomNFSe*, const std::string& aXml) {
  // The line breaks must survive, because Linhas cuts the text at them; a return file folded into
  // one line would be taken for a single joined record.
  return aXml;
}

std::string TqbkGerarRegisterXmlNFSeBarueriSP::GerarRegisterXmlRps(TqbkCustomNFSe*, const std::string& aXml) {
  // "&amp;" is turned back before the lines are cut: it takes five characters where "&" takes one,
  // so each one left in would shift the later fields by four.
  const auto linhas = TqbkUtilsBarueri::Linhas(textoDoArquivo(aXml));
  XmlRegistro = "<Impressao>";
  for (std::size_t i = 1; i < linhas.size(); ++i) {
    // The further lines of a record are passed over here because Registro has already gathered
    // them with their "2" line.
    if (!TqbkUtilsBarueri::Comeca(linhas[i], U'2')) continue;
    const TRegistroBarueri registro = TqbkUtilsBarueri::Registro(linhas, i);
    const TLinhaBarueri& l = registro.front();
    // New for each record, so that a code missing from this RPS does not show the value of the one
    // before.
    TOutrosValoresBarueri outros;
    aplicarOutrosValores(outros, registro, 1, 4, 15);

    std::string x = "<Registro><Rps><RemessaRPS><DadosRps>";
    elementos(x, l,
              {{"TipoRps", 2, 5},
               {"SerieRps", 7, 4},
               {"SerieNFSE", 11, 5},
               {"NumeroRPS", 16, 10},
               {"DataEmissaoRps", 26, 8},
               {"HoraEmissaoRps", 34, 6},
               {"SituacaoRps", 40, 1}});
    x += "<CancelamentoSubstituido>";
    // Written for each RPS, whether or not it replaces a note. The last field ends at 242 (63 over
    // 180), just before "CodigoServico" at 243.
    elementos(x, l,
              {{"CodigoMotivoCancelamento", 41, 2},
               {"NumeroNFSeCanceladaSubstituida", 43, 7},
               {"SerieNFSeCanceladaSubstituida", 50, 5},
               {"DataEmissaoNFSeCanceladaSubstituida", 55, 8},
               {"DescricaoCancelamento", 63, 180}});
    x += "</CancelamentoSubstituido><Servico><Valores>";
    elementos(x, l, {{"CodigoServico", 243, 9}, {"QuantidadeServico", 458, 6}, {"ValorServico", 464, 15}});
    elemento(x, "ValorIRRF", outros.Irrf);
    elemento(x, "ValorPis", outros.Pis);
    elemento(x, "ValoCofins", outros.Cofins);
    elemento(x, "ValorCsll", outros.Csll);
    elemento(x, "ValorVN", outros.VN);
    elementos(x, l, {{"ValorTotalRetencoes", 484, 14}});
    // No position is read for this element, so it is always written closed.
    elemento(x, "ValorRetencao", "");
    elementos(x, l,
              {{"ServicoExportado", 503, 1}, {"Fatura", 935, 6}, {"ValorFatura", 941, 15}, {"FormaPagamento", 956, 15}});
    x += "</Valores>";
    // "DiscriminacaoServico" runs from 971 to 1970; a line that ends earlier gives the shorter
    // text.
    elementos(x, l,
              {{"LocalPrestacaoServico", 252, 1}, {"ServicoViasPublicas", 253, 1}, {"DiscriminacaoServico", 971, 1000}});
    x += "</Servico><DadosPrestador>";
    elementos(x, l,
              {{"EnderecoPrestador", 254, 75},
               {"NumeroPrestador", 329, 9},
               {"ComplementoPrestador", 338, 30},
               {"BairroPrestador", 368, 40},
               {"CidadePrestador", 408, 40},
               {"UFPrestador", 448, 2},
               {"CepPrestador", 450, 8}});
    x += "</DadosPrestador><DadosTomador>";
    // From "CpfCnpjTomador" to "EmailTomador" the fields follow each other without a gap, from 505
    // to 934, so a change to one width moves the start of each later one.
    elementos(x, l,
              {{"CpfCnpjTomador", 505, 14},
               {"RazaoSocialTomador", 519, 60},
               {"EnderecoTomador", 579, 75},
               {"NumeroTomador", 654, 9},
               {"ComplementoTomador", 663, 30},
               {"BairroTomador", 693, 40},
               {"CidadeTomador", 733, 40},
               {"UFTomador", 773, 2},
               {"CepTomador", 775, 8},
               {"EmailTomador", 783, 152},
               {"TomadorEstrangeiro", 499, 1},
               {"PaisEstrangeiro", 500, 3}});
    x += "</DadosTomador></DadosRps></RemessaRPS></Rps></Registro>";
    AdicionarTexto(x);
  }
  // Without a "2" line after the header, the root is closed with no "Registro" in it.
  return finalizar(*this);
}

std::string TqbkGerarRegisterXmlNFSeBarueriSP::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente,
                                                                   const std::string& aXml,
                                                                   const std::string& aRpsLogEnvio) {
  const auto registros = TqbkUtilsBarueri::RegistrosRetorno(textoDoArquivo(aXml));
  // Kept in a member because ObterChaveRps needs the whole RPS record, not just the line the index
  // points to.
  remessa_ = TqbkUtilsBarueri::Linhas(fb::engine::RemoveCData(aRpsLogEnvio));
  // emplace does not replace an existing key, so entries left from an earlier call would point
  // into another remessa.
  rpsPorChave_.clear();
  // The first line is skipped as the header. When a number and series repeat, emplace keeps the
  // first line that holds them.
  for (std::size_t i = 1; i < remessa_.size(); ++i)
    rpsPorChave_.emplace(chaveRps(TqbkUtilsBarueri::Campo(remessa_[i], 16, 10), TqbkUtilsBarueri::Campo(remessa_[i], 7, 4)),
                         i);
  XmlRegistro = "<Impressao>";
  // An empty selection, there only to fill the inherited signature; ObterChaveRps reads neither it
  // nor the index.
  fb::engine::TqbkXPath semSelecao;
  int indice = 0;
  try {
    for (const auto& registro : registros) {
      registroNfse_ = registro;
      ObterChaveRps(aComponente, semSelecao, ++indice, aRpsLogEnvio);
    }
  } catch (...) {
    // One note without its RPS ends the whole register. The partial text and the members are
    // dropped so that nothing reaches the next call, and the same exception goes on to the caller.
    registroNfse_.clear();
    remessa_.clear();
    rpsPorChave_.clear();
    XmlRegistro.clear();
    throw;
  }
  // finalizar reads only XmlRegistro, so the records can be released before it runs.
  registroNfse_.clear();
  remessa_.clear();
  rpsPorChave_.clear();
  return finalizar(*this);
}

void TqbkGerarRegisterXmlNFSeBarueriSP::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath&, int,
                                                     const std::string&) {
  using U = TqbkUtilsBarueri;
  // Outside GerarRegisterXmlNFSe no record is set, and front() on an empty one would be undefined.
  if (registroNfse_.empty()) return;
  const TLinhaBarueri& n = registroNfse_.front();
  const std::string numero = U::Campo(n, 55, 10);
  const std::string serie = U::Campo(n, 51, 4);
  // The fields are compared as they stand, padding included: "0000000123" does not match "123"
  // preceded by seven blanks.
  const auto achado = rpsPorChave_.find(chaveRps(numero, serie));
  if (achado == rpsPorChave_.end())
    throw EqbkNFSeImpressaoException("Erro ao gerar impressão de Barueri: não foi possível encontrar o RPS: " + numero +
                                     " e Serie: " + serie + " no arquivo de remessa.");
  // This local record must outlive r and the retorno lambda below, which both refer to its first
  // line.
  const TRegistroBarueri rps = U::Registro(remessa_, achado->second);
  const TLinhaBarueri& r = rps.front();

  // A return field left blank is taken from the RPS line; a filled one is used as it stands.
  auto retorno = [&](std::string& aXml, const char* aNome, std::size_t aInicio, std::size_t aLargura,
                     std::size_t aInicioRps = 0, std::size_t aLarguraRps = 0) {
    std::string v = U::Campo(n, aInicio, aLargura);
    // Trimming serves only the blank test; the value keeps its blanks. A start of 0 means there is
    // no RPS field to fall back on. With "CpfCnpjTomador" blank at 94 to 107, characters 505 to
    // 518 of the RPS line are used instead.
    if (aInicioRps != 0 && fb::trim(v).empty()) v = U::Campo(r, aInicioRps, aLarguraRps);
    elemento(aXml, aNome, v);
  };

  TOutrosValoresBarueri outros;
  aplicarOutrosValores(outros, registroNfse_, 2, 15, 4);
  aplicarOutrosValores(outros, rps, 1, 4, 15);

  std::string x = "<Registro><Nfse><Nota><DadosNfse>";
  retorno(x, "NumeroNFSe", 7, 6);
  retorno(x, "SerieNFSe", 2, 5);
  retorno(x, "DataEmissaoNFS", 13, 8);
  retorno(x, "HoraEmissaoNFSe", 21, 6);
  retorno(x, "CodigoAutenticidade", 27, 24);
  retorno(x, "Tributacao", 65, 1);
  retorno(x, "SituacaoNFSe", 67, 1, 40, 1);
  retorno(x, "DataCancelamento", 68, 8, 55, 8);
  retorno(x, "NumeroGuia", 76, 10);
  retorno(x, "DataPagamento", 86, 8);
  x += "<IdentificacaoRps>";
  retorno(x, "NumeroRps", 55, 10, 16, 10);
  retorno(x, "SerieRps", 51, 4, 7, 4);
  x += "</IdentificacaoRps><Servico><Valores>";
  retorno(x, "ISSRetido", 66, 1);
  elemento(x, "ValorIRRF", outros.Irrf);
  elemento(x, "ValorPis", outros.Pis);
  elemento(x, "ValorCofins", outros.Cofins);
  elemento(x, "ValorCsll", outros.Csll);
  elemento(x, "ValorVN", outros.VN);
  x += "</Valores>";
  retorno(x, "DiscriminacaoServico", 629, 1000, 971, 1000);
  // The second line is taken as the service line by its place, without a look at its first
  // character. When it is there its blank fields stay blank; the RPS stands in only when the whole
  // line is missing, and then the description and the rate are left empty.
  if (registroNfse_.size() > 1) {
    elementos(x, registroNfse_[1],
              {{"QuantidadeServicoNFSe", 2, 6},
               {"DescricaoServico", 8, 60},
               {"CodigoServico", 68, 9},
               {"ValorUnitarioServico", 77, 15},
               {"AliquotaServico", 92, 4}});
  } else {
    elemento(x, "QuantidadeServicoNFSe", U::Campo(r, 458, 6));
    elemento(x, "DescricaoServico", "");
    elemento(x, "CodigoServico", U::Campo(r, 243, 9));
    elemento(x, "ValorUnitarioServico", U::Campo(r, 464, 15));
    elemento(x, "AliquotaServico", "");
  }
  x += "</Servico><DadosTomador>";
  retorno(x, "CpfCnpjTomador", 94, 14, 505, 14);
  retorno(x, "RazaoSocialTomador", 108, 100, 519, 60);
  retorno(x, "EnderecoTomador", 208, 100, 579, 75);
  retorno(x, "NumeroTomador", 308, 9, 654, 9);
  retorno(x, "ComplementoTomador", 317, 20, 663, 30);
  retorno(x, "BairroTomador", 337, 40, 693, 40);
  retorno(x, "CidadeTomador", 377, 40, 733, 40);
  retorno(x, "UfTomador", 417, 2, 773, 2);
  retorno(x, "CepTomador", 419, 8, 775, 8);
  retorno(x, "EmailTomador", 477, 152, 783, 152);
  x += "</DadosTomador></DadosNfse><DadosRps><CancelamentoSubstituido>";
  // From here to the end of the record, values come from the RPS line alone, at the same positions
  // GerarRegisterXmlRps uses, so a change of layout has to be made in both methods.
  elementos(x, r,
            {{"CodigoMotivoCancelamento", 41, 2},
             {"NumeroNFSeCanceladaSubstituida", 43, 7},
             {"SerieNFSeCanceladaSubstituida", 50, 5},
             {"DataEmissaoNFSeCanceladaSubstituida", 55, 8},
             {"DescricaoCancelamento", 63, 180}});
  x += "</CancelamentoSubstituido><Servico><Valores>";
  elementos(x, r,
            {{"QuantidadeServico", 458, 6},
             {"ValorServico", 464, 15},
             {"ServicoExportado", 503, 1},
             {"ValorTotalRetencoes", 484, 14},
             {"FormaPagamento", 956, 15}});
  elemento(x, "ValorRetencao", "");
  elemento(x, "CodigoOutrosValores", "");
  x += "</Valores>";
  elementos(x, r, {{"LocalPrestacaoServico", 252, 1}, {"ServicoViasPublicas", 253, 1}});
  x += "</Servico><DadosPrestador>";
  elementos(x, r,
            {{"EnderecoPrestador", 254, 75},
             {"NumeroPrestador", 329, 9},
             {"ComplementoPrestador", 338, 30},
             {"BairroPrestador", 368, 40},
             {"CidadePrestador", 408, 40},
             {"UFPrestador", 448, 2},
             {"CepPrestador", 450, 8}});
  x += "</DadosPrestador><DadosTomador>";
  elementos(x, r, {{"TomadorEstrangeiro", 499, 1}, {"PaisEstrangeiro", 500, 3}});
  x += "</DadosTomador></DadosRps></Nota></Nfse></Registro>";
  AdicionarTexto(x);
}

// ---- the collection -------------------------------------------------------------------------------

void TqbkBarueriSPCollection::RegisterItems() {
  // Without this call the collection would hold only the two rows added below.
  abrasfremessa::TqbkAbrasfRemessaCollection::RegisterItems();
  AdicionarLinhas({
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeBarueriSP>(), true},
  });
}

}  // namespace fb::nfse::baruerisp
