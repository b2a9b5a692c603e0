// Writes PKCS#12 files with BouncyCastle: its PKCS12PfxPduBuilder (the key in a shrouded key bag,
// the certificate in an encrypted SafeContents, a MAC) with a chosen scheme, or its own PKCS12
// KeyStore ("BC" provider) with the store's defaults.
// Usage: java -cp BC_JARS BcPkcs12.java KEY.pk8.der CERT.der PASSWORD OUT.p12 aes256|3des|keystore
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyFactory;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Security;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.security.spec.PKCS8EncodedKeySpec;
import org.bouncycastle.asn1.DERBMPString;
import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.DEROctetString;
import org.bouncycastle.asn1.nist.NISTObjectIdentifiers;
import org.bouncycastle.asn1.oiw.OIWObjectIdentifiers;
import org.bouncycastle.asn1.pkcs.PKCSObjectIdentifiers;
import org.bouncycastle.jce.provider.BouncyCastleProvider;
import org.bouncycastle.operator.OutputEncryptor;
import org.bouncycastle.pkcs.PKCS12PfxPdu;
import org.bouncycastle.pkcs.PKCS12PfxPduBuilder;
import org.bouncycastle.pkcs.PKCS12SafeBagBuilder;
import org.bouncycastle.pkcs.jcajce.JcaPKCS12SafeBagBuilder;
import org.bouncycastle.pkcs.jcajce.JcePKCS12MacCalculatorBuilder;
import org.bouncycastle.pkcs.jcajce.JcePKCSPBEOutputEncryptorBuilder;

public class BcPkcs12 {
  public static void main(String[] args) throws Exception {
    Security.addProvider(new BouncyCastleProvider());
    PrivateKey key = KeyFactory.getInstance("RSA")
        .generatePrivate(new PKCS8EncodedKeySpec(Files.readAllBytes(Path.of(args[0]))));
    X509Certificate cert = (X509Certificate) CertificateFactory.getInstance("X.509")
        .generateCertificate(Files.newInputStream(Path.of(args[1])));
    char[] password = args[2].toCharArray();
    Path out = Path.of(args[3]);
    String scheme = args[4];

    if (scheme.equals("keystore")) {
      KeyStore store = KeyStore.getInstance("PKCS12", "BC");
      store.load(null, null);
      store.setKeyEntry("bc", key, password, new Certificate[] {cert});
      try (var file = Files.newOutputStream(out)) {
        store.store(file, password);
      }
      return;
    }
    boolean aes = scheme.equals("aes256");
    ASN1ObjectIdentifier keyScheme = aes ? NISTObjectIdentifiers.id_aes256_CBC
                                         : PKCSObjectIdentifiers.pbeWithSHAAnd3_KeyTripleDES_CBC;
    ASN1ObjectIdentifier certScheme = aes ? NISTObjectIdentifiers.id_aes256_CBC
                                          : PKCSObjectIdentifiers.pbeWithSHAAnd40BitRC2_CBC;
    OutputEncryptor keyEncryptor = new JcePKCSPBEOutputEncryptorBuilder(keyScheme)
        .setProvider("BC").setIterationCount(2048).build(password);
    OutputEncryptor certEncryptor = new JcePKCSPBEOutputEncryptorBuilder(certScheme)
        .setProvider("BC").setIterationCount(2048).build(password);
    DEROctetString localKeyId = new DEROctetString(new byte[] {1, 2, 3, 4});

    PKCS12SafeBagBuilder certBag = new JcaPKCS12SafeBagBuilder(cert);
    certBag.addBagAttribute(PKCSObjectIdentifiers.pkcs_9_at_friendlyName, new DERBMPString("bc"));
    certBag.addBagAttribute(PKCSObjectIdentifiers.pkcs_9_at_localKeyId, localKeyId);
    PKCS12SafeBagBuilder keyBag = new JcaPKCS12SafeBagBuilder(key, keyEncryptor);
    keyBag.addBagAttribute(PKCSObjectIdentifiers.pkcs_9_at_friendlyName, new DERBMPString("bc"));
    keyBag.addBagAttribute(PKCSObjectIdentifiers.pkcs_9_at_localKeyId, localKeyId);

    PKCS12PfxPduBuilder builder = new PKCS12PfxPduBuilder();
    builder.addData(keyBag.build());
    builder.addEncryptedData(certEncryptor, certBag.build());
    PKCS12PfxPdu pfx = builder.build(
        new JcePKCS12MacCalculatorBuilder(aes ? NISTObjectIdentifiers.id_sha256
                                              : OIWObjectIdentifiers.idSHA1)
            .setProvider("BC"), password);
    Files.write(out, pfx.getEncoded());
  }
}
