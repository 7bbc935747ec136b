#include "fiscal/nfse/qbkNFSeConverterAdapter.h"

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/Encoding.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfComandosTx2.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeDataset.h"
#include "fiscal/nfse/qbkMappingDataset.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfse {

namespace {

using fb::platform::TNotaConvertida;
using fb::platform::TRetornoConvertidoNFSe;
using fb::platform::TTipoConversaoNFSe;

// The shared part of every result: the converted reply it reads.
template <class I>
class TRet : public I {
 public:
  explicit TRet(std::shared_ptr<const TRetornoConvertidoNFSe> r) : r_(std::move(r)) {}
  std::string Motivo() const override { return r_->Motivo; }
  int Status() const override { return r_->Status; }

 protected:
  std::shared_ptr<const TRetornoConvertidoNFSe> r_;
};

class TRetEnvio final : public TRet<IqbkRetEnvioNFSe> {
 public:
  using TRet::TRet;
  std::string Protocolo() const override { return r_->Protocolo; }
};

class TRetCancela final : public TRet<IqbkRetCancelaNFSe> {
 public:
  using TRet::TRet;
  std::string DataCancelamento() const override { return r_->DataCancelamento; }
};

// One note: an item of a list (its own reason and status) or the single note of a query
// (the reply's reason and status, the first note's fields; empty fields without a note).
class TRetNota final : public IqbkRetConsultaNFSe {
 public:
  TRetNota(std::shared_ptr<const TRetornoConvertidoNFSe> r, const TNotaConvertida* nota, bool item)
      : r_(std::move(r)), nota_(nota), item_(item) {}
  std::string Motivo() const override { return item_ ? nota_->Motivo : r_->Motivo; }
  int Status() const override { return item_ ? nota_->Status : r_->Status; }
  std::string CNPJ() const override { return campo(&TNotaConvertida::CNPJ); }
  std::string InscricaoMunicipal() const override { return campo(&TNotaConvertida::InscricaoMunicipal); }
  std::string SerieRPS() const override { return campo(&TNotaConvertida::SerieRPS); }
  std::string NumeroRPS() const override { return campo(&TNotaConvertida::NumeroRPS); }
  std::string NumeroNFSe() const override { return campo(&TNotaConvertida::NumeroNFSe); }
  std::string DataEmissao() const override { return campo(&TNotaConvertida::DataEmissao); }
  std::string CodigoVerificacao() const override { return campo(&TNotaConvertida::CodigoVerificacao); }
  std::string Situacao() const override { return campo(&TNotaConvertida::Situacao); }
  std::string DataCancelamento() const override {
    return nota_ ? nota_->DataCancelamento : r_->DataCancelamento;
  }
  std::string ChaveCancelamento() const override { return campo(&TNotaConvertida::ChaveCancelamento); }
  std::string XML() const override { return campo(&TNotaConvertida::XML); }
  const std::string* XMLGuardado() const override { return nota_ ? &nota_->XML : nullptr; }
  std::string Tipo() const override { return campo(&TNotaConvertida::Tipo); }
  int NotasDaResposta() const override { return item_ ? 1 : static_cast<int>(r_->Notas.size()); }

 private:
  std::string campo(std::string TNotaConvertida::*m) const { return nota_ ? nota_->*m : std::string(); }
  std::shared_ptr<const TRetornoConvertidoNFSe> r_;
  const TNotaConvertida* nota_;
  bool item_;
};

class TListaNotas final : public IqbkListaNotasNFSe {
 public:
  explicit TListaNotas(std::shared_ptr<const TRetornoConvertidoNFSe> r) : r_(std::move(r)) {}
  std::shared_ptr<IqbkRetConsultaNFSe> Item(int aIndice) const override {
    if (aIndice < 0 || aIndice >= Count())
      throw std::out_of_range("Índice de nota fora da lista: " + std::to_string(aIndice));
    return std::make_shared<TRetNota>(r_, &r_->Notas[static_cast<std::size_t>(aIndice)], true);
  }
  int Count() const override { return static_cast<int>(r_->Notas.size()); }

 private:
  std::shared_ptr<const TRetornoConvertidoNFSe> r_;
};

template <class I>
class TRetLote final : public TRet<I> {
 public:
  using TRet<I>::TRet;
  std::shared_ptr<IqbkListaNotasNFSe> Notas() const override { return std::make_shared<TListaNotas>(this->r_); }
};

std::shared_ptr<IqbkRetConsultaNFSe> notaUnica(TRetornoConvertidoNFSe r) {
  auto p = std::make_shared<const TRetornoConvertidoNFSe>(std::move(r));
  return std::make_shared<TRetNota>(p, p->Notas.empty() ? nullptr : &p->Notas.front(), false);
}

template <class R>
std::shared_ptr<R> compartilhado(TRetornoConvertidoNFSe r) {
  return std::make_shared<R>(std::make_shared<const TRetornoConvertidoNFSe>(std::move(r)));
}

// One "name=value" line of the robot's TX2, or a command line (empty name).
struct TLinhaTx2 {
  std::string nome, valor, comando;
  int numero = 0;
};

std::vector<TLinhaTx2> lerTx2(const std::string& texto) {
  std::vector<TLinhaTx2> out;
  bool comandos = false;
  int numero = 0;
  for (std::string linha : fb::split(texto, '\n')) {
    ++numero;
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    const std::string t = fb::trim(linha);
    if (t.empty()) continue;
    const auto igual = linha.find('=');
    if (igual == std::string::npos) {
      out.push_back({"", "", fb::upper(t), numero});
      comandos = true;
      continue;
    }
    if (!comandos) continue;  // "formato=tx2" and whatever comes before the first command
    out.push_back({fb::trim(linha.substr(0, igual)), fb::trim(linha.substr(igual + 1)), "", numero});
  }
  return out;
}

// The XML of a TX2 text made by the city collection's "GerarXMLPorTX2_ViaProxy" with the mapping
// file of this call. "|" stays in the values for the converter's own line-break step: the print
// LineDelimiter (default "|") is cleared for the call and put back, as the per-call mapping file
// is cleared, however the call ends.
std::string gerarPelaColecao(TqbkNFSeAbrasf& aComponente, const std::string& aTx2, const std::string& aArquivoMapping,
                             bool aSincrono) {
  const std::string alias = "GerarXMLPorTX2_ViaProxy";
  TqbkCollectionItem* comando = aComponente.ObterComando(alias);
  comando->Parametros().SetValue("ArquivoTX2", aTx2);
  if (comando->Parametros().Exists("Extras"))
    comando->Parametros().SetValue("Extras", aSincrono ? "EnvioSincrono=true" : "");
  auto* geracao = dynamic_cast<TqbkGerarXMLPorTX2_Abrasf*>(comando);
  if (geracao) geracao->SetArquivoMappingChamada(aArquivoMapping);
  TConfiguracoesImpressao& impressao = aComponente.GetConfiguracoesImpressao();
  struct Restaurar {
    TConfiguracoesImpressao& impressao;
    std::string delimitador;
    TqbkGerarXMLPorTX2_Abrasf* geracao;
    ~Restaurar() {
      impressao.SetLineDelimiter(delimitador);
      if (geracao) geracao->SetArquivoMappingChamada("");
    }
  } restaurar{impressao, impressao.GetLineDelimiter(), geracao};
  impressao.SetLineDelimiter("");
  return aComponente.ExecutarComando(alias);
}

std::string somenteAlfanumericos(const std::string& v) {
  std::string out;
  for (char c : v)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

}  // namespace

TqbkNFSeTrellis::TqbkNFSeTrellis() = default;
TqbkNFSeTrellis::~TqbkNFSeTrellis() = default;

TqbkNFSeAbrasf& TqbkNFSeTrellis::componenteDaCidade() {
  namespace fs = std::filesystem;
  if (componente_) return *componente_;
  if (!componenteProprio_) componenteProprio_ = std::make_unique<TqbkNFSe>();
  TqbkNFSe& c = *componenteProprio_;
  const fs::path locais = conversor_.ArquivoLocais;
  fs::path esquemas = diretorioEsquemas_;
  if (!esquemas.has_filename()) esquemas = esquemas.parent_path();
  c.SetArquivoLocais(locais.string());
  c.SetArquivoServidoresHom((locais.parent_path() / "nfseServidoresHom.ini").string());
  c.SetArquivoServidoresProd((locais.parent_path() / "nfseServidoresProd.ini").string());
  c.SetDiretorioEsquemas(esquemas.string() + "/");
  c.SetDiretorioTemplates((esquemas.parent_path() / "Templates").string() + "/");
  c.CarregarConfiguracoesCidade();
  c.SetCidade(conversor_.Cidade);
  // The city's own settings (its collection among them): the mapping file is looked up by them.
  c.CarregarConfiguracoesCidade();
  return c;
}

std::string TqbkNFSeTrellis::ConverterTx2(const std::string& aArquivoTx2, int aOpcao) {
  namespace fs = std::filesystem;
  if (aOpcao != 0 && aOpcao != 1)
    throw EqbkNFSeException("Opção de conversão do TX2 inválida: " + std::to_string(aOpcao));
  std::error_code ec;
  if (!fs::is_regular_file(aArquivoTx2, ec))
    throw EqbkNFSeException("Arquivo TX2 não foi encontrado no caminho \"" + aArquivoTx2 + "\"");
  fb::engine::VerificarTamanhoTx2(fs::file_size(aArquivoTx2, ec));
  const std::vector<TLinhaTx2> linhas = lerTx2(fb::textFileToUtf8(fb::readFile(aArquivoTx2)));

  conversor_.OnProgress = [this](const std::string& m) {
    if (OnProgress) OnProgress(*this, m);
  };
  const fb::platform::TPerfisConversaoNFSe perfis = conversor_.Perfis();
  const std::string colecao = conversor_.Colecao();

  // A registered collection makes the XML through its own command, on the city's component.
  TqbkNFSeAbrasf* componente =
      !colecao.empty() && CollectionFactory().Registrada(colecao) ? &componenteDaCidade() : nullptr;

  // The mapping file as the component finds it: the city's folder, the collection's (and its
  // bases), the folder.
  const std::string arquivoMapping = aOpcao == 1 ? "MappingEnvioSincrono.txt" : "Mapping.txt";
  const std::string mapping =
      componente ? componente->LocalizarArquivo(arquivoMapping, 0)
                 : fb::engine::LocalizarArquivo("", fb::engine::IncluirBarraFinal(diretorioEsquemas_), conversor_.Cidade,
                                                0, arquivoMapping, colecao.empty() ? conversor_.Cidade : colecao);
  if (OnProgress) OnProgress(*this, "Arquivo de mapeamento: " + mapping);
  TqbkNFSeDataSet ds;
  ds.SetMappingFileName(mapping);
  ds.SetConfigSection("ENVIAR");
  ds.LoadConfig();

  std::vector<std::string> camposLote;
  for (const auto& c : fb::split(perfis.Texto({"TX2"}, fb::platform::kChaveCamposLote), ','))
    if (!fb::trim(c).empty()) camposLote.push_back(fb::upper(fb::trim(c)));
  auto doLote = [&](const std::string& campo) {
    return std::find(camposLote.begin(), camposLote.end(), fb::upper(campo)) != camposLote.end();
  };

  // The field vocabulary's TX2: the commands as written, each value at its fields, the lot's
  // fields in the lot (whatever line of the robot's TX2 gave them, the first one wins).
  std::vector<std::string> saida{"formato=tx2"};
  std::vector<std::string> lote;
  std::map<std::string, bool> noLote;
  std::size_t posicaoLote = std::string::npos;
  bool dentroDoLote = false;
  for (const auto& l : linhas) {
    if (!l.comando.empty()) {
      saida.push_back(l.comando);
      if (posicaoLote == std::string::npos) {
        posicaoLote = saida.size();
        dentroDoLote = true;
      } else {
        dentroDoLote = false;
      }
      continue;
    }
    if (l.valor.empty()) continue;
    const fb::platform::TPerfilConversao* origem = nullptr;
    const fb::platform::TSecaoPerfil::TValor* regra = perfis.Valor({"TX2"}, l.nome, &origem);
    std::vector<fb::platform::TAlvoTx2> alvos;
    if (regra) {
      alvos = fb::platform::LerAlvosTx2(*origem, *regra);
    } else {
      fb::platform::TAlvoTx2 a;
      a.Campo = l.nome;
      alvos.push_back(a);
    }
    for (const auto& a : alvos) {
      std::string campo = a.Campo, valor = l.valor;
      using T = fb::platform::TAlvoTx2::TTipo;
      switch (a.Tipo) {
        case T::Campo: break;
        case T::Data: valor = valor.substr(0, 10); break;
        case T::DataHora:
          if (valor.size() == 10) valor += "T00:00:00";
          break;
        case T::Id: valor = a.Prefixo + somenteAlfanumericos(valor); break;
        case T::Documento: {
          valor = fb::onlyDigits(valor);
          if (valor.size() == 14) campo = a.CampoCnpj;
          else if (valor.size() != 11)
            throw EqbkNFSeException("TX2, linha " + std::to_string(l.numero) + ": " + l.nome +
                                    " não é um CPF nem um CNPJ: \"" + l.valor + "\"");
          // A party this layout has only in the other kind (the 1.00 prestador's CNPJ) is an
          // error; a party the layout lacks altogether is left out below.
          if (!ds.CampoExiste(campo) && (ds.CampoExiste(a.Campo) || ds.CampoExiste(a.CampoCnpj)))
            throw EqbkNFSeException("TX2, linha " + std::to_string(l.numero) + ": " + l.nome + " com " +
                                    (valor.size() == 11 ? "CPF" : "CNPJ") + " não tem elemento neste leiaute");
          break;
        }
      }
      // A field this layout does not have is left out (the lot's fields of a single message,
      // the 2.x fields of a 1.00 lot).
      if (!ds.CampoExiste(campo)) continue;
      const std::string linha = campo + "=" + valor;
      if (doLote(campo)) {
        if (noLote.emplace(fb::upper(campo), true).second) (dentroDoLote ? saida : lote).push_back(linha);
      } else {
        saida.push_back(linha);
      }
    }
  }
  if (posicaoLote != std::string::npos)
    saida.insert(saida.begin() + static_cast<std::ptrdiff_t>(posicaoLote), lote.begin(), lote.end());
  std::string tx2;
  for (const auto& l : saida) tx2 += l + "\r\n";
  std::string xml;
  if (componente) {
    xml = gerarPelaColecao(*componente, tx2, arquivoMapping, aOpcao == 1);
  } else {
    ds.CarregarTx2(tx2);
    ds.GerarXML(xml);
  }

  // "|" in a value is a line break: the city's marker, else the profile's.
  std::string marcador;
  if (!conversor_.ArquivoLocais.empty() && fs::exists(conversor_.ArquivoLocais, ec))
    marcador = fb::IniFileCache::instance().get(conversor_.ArquivoLocais)->readString(conversor_.Cidade, "LineBreak");
  if (marcador.empty()) marcador = fb::platform::DecodificarMarcador(perfis.Texto({"TX2"}, fb::platform::kChaveQuebraDeLinha));
  // A carriage return goes in as a reference: a parser would fold a literal CR LF into LF.
  return fb::replaceAll(xml, "|", fb::replaceAll(marcador, "\r", "&#xD;"));
}

TRetornoConvertidoNFSe TqbkNFSeTrellis::converter(TTipoConversaoNFSe aTipo, std::string_view aRetorno) {
  conversor_.OnProgress = [this](const std::string& m) {
    if (OnProgress) OnProgress(*this, m);
  };
  // A cancellation key part no reply carries comes from the RPS the send logged; each log is read
  // once per conversion.
  auto logs = std::make_shared<TqbkLogsRpsLidos>();
  auto utils = std::make_shared<fb::platform::TqbkNFSeKarstUtils>();
  conversor_.RpsDoEnvio = [logs, utils](const fb::platform::TNotaConvertida& n) {
    return RpsDoEnvioPorPonteiro(TqbkCustomNFSe::DiretorioXmlImpressaoAtual(), n.CNPJ, n.NumeroRPS, n.SerieRPS, n.Tipo,
                                 *logs, *utils);
  };
  return conversor_.Converter(aTipo, aRetorno);
}

std::shared_ptr<IqbkRetEnvioNFSe> TqbkNFSeTrellis::ConverterEnvio(std::string_view aRetorno) {
  return compartilhado<TRetEnvio>(converter(TTipoConversaoNFSe::Envio, aRetorno));
}

std::shared_ptr<IqbkRetEnvioSincronoNFSe> TqbkNFSeTrellis::ConverterEnvioSincrono(std::string_view aRetorno) {
  return compartilhado<TRetLote<IqbkRetEnvioSincronoNFSe>>(converter(TTipoConversaoNFSe::EnvioSincrono, aRetorno));
}

std::shared_ptr<IqbkRetConsultaLoteNFSe> TqbkNFSeTrellis::ConverterConsultaLote(std::string_view aRetorno) {
  return compartilhado<TRetLote<IqbkRetConsultaLoteNFSe>>(converter(TTipoConversaoNFSe::ConsultaLote, aRetorno));
}

std::shared_ptr<IqbkRetConsultaNFSe> TqbkNFSeTrellis::ConverterConsultaNFSePorRps(std::string_view aRetorno) {
  return notaUnica(converter(TTipoConversaoNFSe::ConsultaNFSePorRps, aRetorno));
}

std::shared_ptr<IqbkRetConsultaNFSe> TqbkNFSeTrellis::ConverterConsultaNota(std::string_view aRetorno) {
  return notaUnica(converter(TTipoConversaoNFSe::ConsultaNota, aRetorno));
}

std::shared_ptr<IqbkRetCancelaNFSe> TqbkNFSeTrellis::ConverterCancelamento(std::string_view aRetorno) {
  return compartilhado<TRetCancela>(converter(TTipoConversaoNFSe::Cancelamento, aRetorno));
}

std::string TqbkNFSeTrellis::MensagemDaNota(TTipoConversaoNFSe aTipo, std::string_view aRetorno, int aIndice) {
  if (aIndice < 0) return {};
  conversor_.OnProgress = [this](const std::string& m) {
    if (OnProgress) OnProgress(*this, m);
  };
  return conversor_.MensagemDaNota(aTipo, aRetorno, static_cast<std::size_t>(aIndice));
}

}  // namespace fb::nfse
