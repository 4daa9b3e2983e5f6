// The main page's controller: the start-up error, the placeholders of views
// not built yet, and the messages of its own failures.
export default {
  'Unable to start Quendle': '无法启动 Quendle',
  'An unknown error occurred while starting the application.': '启动应用时发生未知错误。',
  'App root is missing': '缺少应用根元素',
  'not built yet': '尚未构建',
  'Sign in': '登录',
  Onboarding: '新手引导',
  'Dictation details': '听写详情',
  'Native keyboard controls require the macOS app': '原生键盘控制需要 macOS 应用',
  'A newer value replaced this request': '此请求已被更新的值取代',
  'Native sync closed': '原生同步已关闭',
  'Unknown native setting': '未知的原生设置',
  'Native sign-in is available only inside the application': '原生登录仅在应用内可用',
  'Native desktop account has an invalid sync timestamp': '桌面账号的同步时间无效',
  'get_installation_device_id returned an invalid response': 'get_installation_device_id 返回了无效的响应',
  'Website sign-in is not available in this build': '此版本尚不支持网站登录',
  'Website sessions are not available in this build': '此版本尚不支持网站会话',
  'Onboarding is not available in this build': '此版本尚不支持新手引导',
  'Sign-in is not available in this build': '此版本尚不支持登录',
  'First dictation is not available in this build': '此版本尚不支持首次听写',
} satisfies Record<string, string>;
