// Writes a PKCS12 keystore whose key is encrypted under a password other than the store's (the
// KeyStore API allows it; keytool does not): the certificates and the MAC use the store password.
// Usage: java KeyPasswordDiffers.java SOURCE.p12 SOURCE_PASSWORD OUT.p12 STORE_PASSWORD KEY_PASSWORD
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.security.Key;
import java.security.KeyStore;
import java.security.cert.Certificate;

public class KeyPasswordDiffers {
  public static void main(String[] args) throws Exception {
    KeyStore source = KeyStore.getInstance("PKCS12");
    try (FileInputStream in = new FileInputStream(args[0])) {
      source.load(in, args[1].toCharArray());
    }
    String alias = source.aliases().nextElement();
    Key key = source.getKey(alias, args[1].toCharArray());
    Certificate[] chain = source.getCertificateChain(alias);

    KeyStore out = KeyStore.getInstance("PKCS12");
    out.load(null, null);
    out.setKeyEntry(alias, key, args[4].toCharArray(), chain);
    try (FileOutputStream file = new FileOutputStream(args[2])) {
      out.store(file, args[3].toCharArray());
    }
  }
}
