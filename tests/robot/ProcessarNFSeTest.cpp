// The NFS-e issue workflow's rules: the TX2 filling, the layout value rule and its SQL.
#include "VerificacaoTsql.h"

#include "robot/processor/nfse/ProcessarNFSe.h"

#include <gtest/gtest.h>

using namespace robo;

namespace {

db::Resultado linhaCabecalho(const QStringList& colunas, const QVariantList& valores) {
  db::Resultado r;
  r.colunas = colunas;
  r.linhas.push_back(valores);
  r.tipos.assign(static_cast<std::size_t>(colunas.size()), db::TipoColuna::Outro);
  return r;
}

}  // namespace

// ----------------------------------------------------------------------------- rules

TEST(RegrasNFSe, Tx2TemplateFilling) {
  const QString modelo =
      "formato=tx2\r\nNumeroRps=\r\nINCLUIRRPS\r\nValorServicos=\r\nDiscriminacaoServico=\r\nRazaoSocialTomador=\r\n"
      "CodigoCidadePrestacao=\r\nSALVARRPS\r\n";
  const db::Resultado cab = linhaCabecalho(
      {"TS_NumeroRps", "TS_ValorServicos", "TS_DiscriminacaoServico", "TS_Codigo", "TS_RazaoSocialTomador", "formato"},
      {7, 1234.5, "linha 1\r\nlinha 2\nlinha 3", "X", QVariant(), "tx2"});
  QStringList falhas;
  const QString tx2 = MontarTx2(modelo, cab, [&](const QString& m) { falhas << m; });
  // The first column (the key) and the first line are never considered; lines without "=" stay; a
  // column inside a longer key adds its value there too; a null column adds nothing; the line
  // breaks of a value become "|".
  EXPECT_EQ(tx2.toStdString(),
            "formato=tx2\r\nNumeroRps=\r\nINCLUIRRPS\r\nValorServicos=1234.50\r\nDiscriminacaoServico=linha 1|linha 2|linha 3"
            "\r\nRazaoSocialTomador=\r\nCodigoCidadePrestacao=X\r\nSALVARRPS\r\n");
  EXPECT_TRUE(falhas.isEmpty());

  // A listed value column that is no number is reported and the next column still taken.
  const db::Resultado ruim = linhaCabecalho({"REGISTRO_NFS", "TS_ValorServicos", "TS_NumeroRps"}, {1, "abc", 9});
  const QString t2 = MontarTx2("formato=tx2\nValorServicos=\nNumeroRps=\n", ruim, [&](const QString& m) { falhas << m; });
  EXPECT_EQ(t2.toStdString(), "formato=tx2\r\nValorServicos=\r\nNumeroRps=9\r\n");
  ASSERT_EQ(falhas.size(), 1);
  EXPECT_TRUE(falhas[0].contains("abc"));
}

TEST(RegrasNFSe, LayoutColumnValues) {
  using T = db::TipoColuna;
  struct Caso {
    QVariant valor;
    T tipo;
    int decimais;
    QString esperado;
  } casos[] = {
      {"  MANUTENÃ§ÃƒO & cia ", T::Texto, -1, "MANUTENçÃƒO & cia"},
      {"&", T::Texto, -1, ""},
      {1000, T::Decimal, 2, "1000.00"},
      {0.05, T::Decimal, 4, "0.0500"},
      {12345, T::Inteiro, -1, "12345"},
      {2.5, T::Decimal, -1, "2.5"},
  };
  for (const Caso& c : casos) EXPECT_EQ(ValorCampoNFSe(c.valor, c.tipo, c.decimais), c.esperado) << c.valor.toString().toStdString();
  EXPECT_THROW(ValorCampoNFSe("x", T::Outro, 2), std::exception);
}

TEST(RegrasNFSe, TsqlOfTheWorkflowPassesTheSyntaxCheck) {
  const auto d = db::criarDialeto(db::TipoBanco::SqlServer);
  VerificarTsql(sql_nfse::todas(*d));
}
